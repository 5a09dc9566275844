/*
 * Queues preview renders and later deletes their files. StartMeshPreview hands the triangles to
 * the render queue and, once accepted, notes the id in a set. RemoveGonePreviews drops the ids
 * whose task is no longer found. A mutex guards the set they share.
 */
#include "web/mesh_preview.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "core/temp_files.hpp"
#include "preview/render_queue.hpp"

namespace stiltwork::web {

namespace {

// Task ids whose previews this process queued.
struct Made {
    std::mutex lock;
    std::set<std::string> ids;
};
// Never destroyed, so a thread still running at process exit can use the set.
Made& Previews() {
    static auto* made = new Made();
    return *made;
}

}  // namespace

bool StartMeshPreview(geometry::Mesh mesh, const std::string& id) {
    std::string path;
    try {
        path = core::PreviewPath(id).string();
    } catch (const Error& e) {
        log::Add("Preview", log::Warning, "no preview for this upload", e.what());
        return false;
    }
    // Taken before the next line moves the triangles out of mesh.
    geometry::Boundaries box = mesh.Bounds();
    auto tris = std::make_shared<const geometry::Tris>(std::move(mesh.AsTris()));
    if (preview::Queue().Submit(std::move(tris), box, std::move(path))) {
        std::lock_guard hold(Previews().lock);
        Previews().ids.insert(id);
        return true;
    }
    log::Add("Preview", log::Warning, "preview queue is full, no preview for this upload", id);
    return false;
}

void RemoveGonePreviews() {
    std::vector<std::string> gone;
    {
        std::lock_guard hold(Previews().lock);
        for (auto it = Previews().ids.begin(); it != Previews().ids.end();) {
            if (task::Find(*it)) {
                ++it;
                continue;
            }
            gone.push_back(*it);
            it = Previews().ids.erase(it);
        }
    }
    // Files are deleted after the lock is released, so slow disk work does not hold up
    // StartMeshPreview. Errors are ignored, and a file already gone is not one.
    for (const auto& id : gone) {
        const auto path = core::PreviewPath(id);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::remove(path.string() + ".meta", ec);
    }
}

}  // namespace stiltwork::web
