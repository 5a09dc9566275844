#pragma once
// The maintenance job: every 60 seconds the expired task records are dropped, with the preview
// pictures of the tasks that are gone and the leftovers of earlier runs.
#include <string_view>

#include "core/task_scheduler.hpp"

namespace stiltwork::app {

// Registers the job tagged "Monitoring" on the process-wide scheduler and starts it (once).
void EditorCron();
// Logs a job that could not be registered (module "Cron", level "Error"); nothing when the
// error is empty.
void reportErr(std::string_view tag, std::string_view error);

task::Scheduler& Cron();

}  // namespace stiltwork::app
