/*
 * Shows the log as text and switches verbose logging on, then redirects to the start page.
 */
#include "core/log.hpp"
#include "web/routes.hpp"

namespace stiltwork::web {

void InstallDiagnosticsRoutes(Router::Group& root) {
    root.Get("/log", [](Context& c) { c.Text(log::Display()); });
    root.Action("/debug/verbose", [](Context& c) {
        log::SetVerbose(true);
        c.res.set_redirect("/", 302);
    });
}

}  // namespace stiltwork::web
