#include "core/task.hpp"
#include "core/task_monitor.hpp"
#include "web/routes.hpp"

namespace stiltwork::web {

void InstallTaskRoutes(Router::Group& api) {
    api.Action("/cancel/:id", [](Context& c) {
        task::Cancel(c.Param("id"));
        c.Text("Done");
    });
    api.Get("/progress/:id", [](Context& c) { c.JSON(task::Progress(c.Param("id"), 0)); });
    api.Get("/progress/details/:id", [](Context& c) {
        auto [percent, text] = task::DetailedProgress(c.Param("id"), 0);
        c.JSON({{"Percentage", std::to_string(percent)}, {"Text", text}});
    });
    api.Get("/printer/slice/progress", [](Context& c) {
        c.JSON(task::Monitor().State());
    });
}

}  // namespace stiltwork::web
