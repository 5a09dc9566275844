#include "app/start_up.hpp"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/editor_cron.hpp"
#include "core/temp_files.hpp"
#include "io/image/layer_files.hpp"
#include "net/transfer.hpp"
#include "objects/store.hpp"
#include "web/assets.hpp"
#include "web/routes.hpp"

namespace stiltwork::app {

namespace fs = std::filesystem;

void RemoveLeftovers() {
    const std::time_t start = core::ProcessStart();
    core::RemoveStalePreviews(core::TempDir(), start);
    for (const char* dir : {"storage", "db"}) core::RemoveStaleFiles(dir, core::IsPartialFile, start);
}

void PrepareProcess() {
    core::ProcessStart();
    std::error_code ec;
    fs::remove("db/tracking.db", ec);
    objects::Start();
    // Layer images saved to a remote printer travel through the network layer.
    io::SetRemotePoster(net::PostFile);
    std::thread([] {
        core::RemoveTempFiles("lumo-");
        RemoveLeftovers();
    }).detach();
}

std::unique_ptr<web::WebServer> MakeWebServer(const EditorOptions& options,
                                              std::span<const web::AssetFile> assets) {
    EditorCron();
    auto server = std::make_unique<web::WebServer>(options.listen);
    web::EditorRoutes(server->Routes());
    std::error_code ec;
    if (fs::is_directory("dev", ec)) {
        web::InstallDiskAssets(server->Routes(), fs::current_path() / "embedded" / "assets");
    } else {
        try {
            web::InstallEmbeddedAssets(server->Routes(), assets);
        } catch (const std::exception& e) {
            std::printf("Could not embed front %s\n", e.what());
            return nullptr;
        }
    }
    try {
        server->Bind(options.port.value_or(0));
    } catch (const std::exception& e) {
        if (options.port) std::printf("Could not listen on port %d: %s\n", *options.port, e.what());
        else std::printf("Could not find idle port %s\n", e.what());
        return nullptr;
    }
    return server;
}

}  // namespace stiltwork::app
