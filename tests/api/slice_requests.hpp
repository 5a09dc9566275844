#pragma once
// Requests the slicing tests send: raw packed meshes, machine configurations and profiles, and
// polling the progress map until a job has finished.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "geometry/tris.hpp"

namespace stiltwork::testing {

inline std::string RawPacked(const geometry::Tris& tris) {
    auto reader = tris.RawReader();
    std::string bytes(reader.Size(), '\0');
    reader.ReadAt(0, bytes.data(), bytes.size());
    return bytes;
}

inline nlohmann::json Machine(int w, int h, double res) {
    return {{"Name", "Test"},       {"ProjectorWidth", w}, {"ProjectorHeight", h},
            {"XYRes", res},         {"YRes", res},         {"PreviewWidth", 200},
            {"PreviewHeight", 100}, {"SlicerExportFormat", 0}};
}

inline nlohmann::json Profile(int id, const std::string& title, double depth) {
    return {{"ProfileID", id}, {"Title", title}, {"Depth", depth}, {"FillColor", "#FFFFFF"},
            {"BlankColor", "#000000"}};
}

// Polls /printer/slice/progress until the plate record of dir is written (the job is over) or
// the time is up; the last progress map.
inline nlohmann::json WaitForPlate(httplib::Client& c, const std::string& dir, double seconds) {
    nlohmann::json last;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        auto res = c.Get("/api/editor/v1/printer/slice/progress");
        if (res && res->status == 200) last = nlohmann::json::parse(res->body);
        if (std::filesystem::exists(dir + "/plate.json") && !std::filesystem::exists(dir + "/plate.json.tmp")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the final map follows the record
            res = c.Get("/api/editor/v1/printer/slice/progress");
            if (res && res->status == 200) last = nlohmann::json::parse(res->body);
            return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return last;
}

}  // namespace stiltwork::testing
