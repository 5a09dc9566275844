#include "core/job.hpp"
#include "core/task.hpp"
#include "core/task_monitor.hpp"
#include "slicer/job/progress.hpp"
#include "web/routes.hpp"

namespace stiltwork::web {

void InstallTaskRoutes(Router::Group& api) {
    api.Action("/cancel/:id", [](Context& c) {
        const std::string id = c.Param("id");
        task::Cancel(id);
        // A running job of this id stops at its next step without asking the task list.
        if (auto job = jobs::Find(id)) job->Cancel();
        c.Text("Done");
    });
    // The percentage done of the job under the id (its fraction, floored: 100 only once done);
    // 0 when no job of that id is known.
    api.Get("/progress/:id", [](Context& c) {
        auto job = jobs::Find(c.Param("id"));
        c.JSON(job ? job->Read().Percent : 0);
    });
    // With a job under the id, its state ("running", "done", "failed", "cancelled"), its first
    // error and the outcome's code ("canceled", "bad_input", …; empty while running or done) as
    // well.
    api.Get("/progress/details/:id", [](Context& c) {
        auto job = jobs::Find(c.Param("id"));
        jobs::Snapshot s;
        if (job) s = job->Read();
        nlohmann::ordered_json answer{{"Percentage", std::to_string(s.Percent)}, {"Text", ""}};
        if (job) {
            answer["State"] = std::string(jobs::Name(s.state));
            // As every failed request's answer, a job's error names no temporary file.
            answer["Error"] = WithoutTemporaryPaths(s.Error);
            answer["Code"] = s.Code;
        }
        c.JSON(answer);
    });
    // The slice job of the task "id" when given, else the slice job started last.
    api.Get("/printer/slice/progress", [](Context& c) {
        const std::string id = c.Query("id");
        auto job = id.empty() ? jobs::Latest(slicer::job::kSliceJob) : jobs::Find(id);
        auto state = task::Monitor().State(slicer::job::Info(job.get()));
        if (auto error = state.find("error"); error != state.end() && error->is_string())
            *error = WithoutTemporaryPaths(error->get<std::string>());
        c.JSON(state);
    });
}

}  // namespace stiltwork::web
