#include "app/editor_cron.hpp"

#include <chrono>
#include <mutex>

#include "app/start_up.hpp"
#include "core/job.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "document/document.hpp"
#include "web/mesh_preview.hpp"

namespace stiltwork::app {

task::Scheduler& Cron() {
    // Never destroyed: the process ends without waiting for a running job.
    static auto* scheduler = new task::Scheduler();
    return *scheduler;
}

void reportErr(std::string_view tag, std::string_view error) {
    if (error.empty()) return;
    log::Add("Cron", log::Error, "Error activating job", error, tag);
}

void EditorCron() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        try {
            Cron().Every(std::chrono::seconds(60), "Monitoring", [] {
                task::Cleanup();
                web::RemoveGonePreviews();
                RemoveLeftovers();
                // Plate documents no request used for an hour, with the results only they used.
                document::DropUnusedDocuments();
                // Whatever work freed since the last run goes back to the system, also when
                // other work never stopped long enough to hand it back itself.
                jobs::ReturnFreedMemory();
            });
        } catch (const std::exception& e) {
            reportErr("Monitoring", e.what());
        }
    });
    Cron().Start();
}

}  // namespace stiltwork::app
