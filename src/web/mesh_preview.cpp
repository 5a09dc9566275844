#include "web/mesh_preview.hpp"

#include <deque>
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

// Task ids whose previews this process rendered, and the same ids oldest first.
struct Made {
    std::mutex lock;
    std::set<std::string> ids;
    std::deque<std::string> order;
};

void RemovePreviewFiles(const std::string& id) {
    const auto path = core::PreviewPath(id);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path.string() + ".meta", ec);
}
Made& Previews() {
    static auto* made = new Made();
    return *made;
}

// Counts the preview of id once its render has ended, and removes the oldest beyond
// kKeptPreviews. Only rendered previews are counted: removing the files of one still waiting
// for its render would remove nothing, and its render would write them afterwards, out of
// every count.
void Rendered(const std::string& id) {
    std::vector<std::string> old;
    {
        std::lock_guard hold(Previews().lock);
        Made& made = Previews();
        if (made.ids.insert(id).second) made.order.push_back(id);
        while (made.order.size() > kKeptPreviews) {
            old.push_back(made.order.front());
            made.ids.erase(made.order.front());
            made.order.pop_front();
        }
    }
    // A long session uploads far more models than the interface shows at once: the oldest
    // pictures go before their task expires.
    for (const auto& o : old) RemovePreviewFiles(o);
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
    geometry::Boundaries box = mesh.Bounds();
    auto tris = std::make_shared<const geometry::Tris>(std::move(mesh.AsTris()));
    if (preview::Queue().Submit(std::move(tris), box, std::move(path), [id] { Rendered(id); })) return true;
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
            std::erase(Previews().order, *it);
            it = Previews().ids.erase(it);
        }
    }
    for (const auto& id : gone) RemovePreviewFiles(id);
}

}  // namespace stiltwork::web
