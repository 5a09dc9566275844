#include "app/start_up.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/editor_cron.hpp"
#include "core/temp_files.hpp"
#include "geometry/large_pages.hpp"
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
    // The server lives on from job to job, and every layer of a slice job is drawn on a thread
    // of its own. By default the allocator keeps up to eight arenas per core, each holding on to
    // the layer images, meshes and canvases freed in it: the resident size grew by 10 to 20 MB
    // with every slice request, past 100 MB after half a dozen. One arena per core bounds what
    // is kept to about one job's worth (a bearing sliced six times over: 36 MB at most, against
    // 112 MB), at no cost in slicing time.
    mallopt(M_ARENA_MAX, int(std::max(1u, std::thread::hardware_concurrency())));
    // Blocks of 16 MiB and more (a big model's upload, mesh lists and weld map) get mappings of
    // their own and go back to the system the moment they are freed, instead of staying with the
    // allocator between smaller blocks still in use. Fixing the threshold also fixes the amount of
    // free memory each arena keeps at the top of its heap; it is held at 2 MiB. Handing memory
    // back at the end of a job does not reach those tops (the allocator trims them only as blocks
    // are freed), and requests land in arena after arena: with 64 MiB kept at each top, every
    // request to slice the same plate left 40 MB more behind on a 15-core machine (the
    // 2 000 000-facet ball: 151, 164, 219, 258 MB at its peak). Layer workers reuse their images
    // within a job, so little is faulted in again for the smaller tops.
    // The lists that ask for large pages rely on this threshold (geometry::kOwnMappingBytes): as
    // mappings of their own they take that advice with them when they go.
    mallopt(M_MMAP_THRESHOLD, int(geometry::kOwnMappingBytes));
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
    std::error_code ec;
    fs::remove("db/tracking.db", ec);
    objects::Start();
    std::thread([] {
        // Only what earlier runs left: on a busy machine this thread may start after the first
        // slice request has made its plate folder.
        core::RemoveTempFiles("lumo-", core::ProcessStart());
        RemoveLeftovers();
    }).detach();
}

std::unique_ptr<web::WebServer> MakeWebServer(const EditorOptions& options, std::span<const web::AssetFile> assets) {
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
