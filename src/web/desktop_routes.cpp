// Files the desktop hands to the editor (web/opened_files.hpp): a second start posts them, the
// page takes them and fetches each one's bytes to open it like a file picked in the editor.
#include <algorithm>

#include "web/answer.hpp"
#include "web/opened_files.hpp"
#include "web/routes.hpp"

namespace stiltwork::web {

namespace {

// The page asks again right after an answer, so a wait stays short of any proxy's time-out.
constexpr int kLongestWaitSeconds = 25;

void HandOver(Context& c) {
    auto& files = OpenedFiles::Instance();
    if (!files.TokenMatches(c.req.get_header_value(kHandoverTokenHeader))) return c.Error("hand-over refused", 403);
    nlohmann::json body = nlohmann::json::parse(c.req.body, nullptr, false);
    if (!body.is_object() || !body.contains("files") || !body["files"].is_array()) {
        return c.Error("hand-over needs {\"files\": [paths]}", 400);
    }
    std::vector<std::filesystem::path> paths;
    for (const auto& f : body["files"]) {
        if (!f.is_string() || !std::filesystem::path(f.get<std::string>()).is_absolute()) {
            return c.Error("hand-over needs absolute paths", 400);
        }
        paths.emplace_back(f.get<std::string>());
    }
    size_t queued = 0;
    try {
        queued = files.Add(paths);
    } catch (const Error& e) {
        return c.Error(e.what(), 400);
    }
    files.NotifyHandover();
    c.JSON({{"queued", queued}});
}

void TakeOpened(Context& c) {
    int wait = 0;
    try {
        wait = std::clamp(std::stoi(c.Query("wait").empty() ? "0" : c.Query("wait")), 0, kLongestWaitSeconds);
    } catch (const std::exception&) {
        return c.Error("wait must be a number of seconds", 400);
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& f : OpenedFiles::Instance().Take(std::chrono::seconds(wait))) {
        list.push_back({{"id", f.id}, {"name", f.name}});
    }
    c.JSON(list);
}

}  // namespace

void InstallDesktopRoutes(Router::Group& api) {
    auto desktop = api.Sub("/desktop");
    desktop.Post("/open", HandOver);
    // Taking the list changes it: another site's page may not empty it.
    desktop.Action("/opened", TakeOpened);
    desktop.Get("/opened/:id", [](Context& c) {
        auto path = OpenedFiles::Instance().PathOf(c.Param("id"));
        if (!path) return c.Error("Not Found", 404);
        FileAnswer(c, *path, true);  // the user's own file, wherever its links lead
    });
}

}  // namespace stiltwork::web
