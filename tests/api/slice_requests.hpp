#pragma once
// Requests the slicing tests send: raw packed meshes, machine configurations and profiles, and
// following a slice job through the progress map until it has ended.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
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
    return {{"Name", "Test"}, {"ProjectorWidth", w}, {"ProjectorHeight", h}, {"XYRes", res},
            {"YRes", res},    {"PreviewWidth", 200}, {"PreviewHeight", 100}, {"SlicerExportFormat", 0}};
}

inline nlohmann::json Profile(int id, const std::string& title, double depth) {
    return {{"ProfileID", id}, {"Title", title}, {"Depth", depth}, {"FillColor", "#FFFFFF"}, {"BlankColor", "#000000"}};
}

// Polls /printer/slice/progress for the job of task id until it has ended or the time is up;
// the last progress map.
inline nlohmann::json WaitForJob(httplib::Client& c, const std::string& id, double seconds) {
    nlohmann::json last;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        auto res = c.Get("/api/editor/v1/printer/slice/progress?id=" + id);
        if (res && res->status == 200) {
            last = nlohmann::json::parse(res->body);
            if (last.value("state", "") != "running") return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

// Slices mesh for a 400x300 test machine (50 um pixels, 0.1 mm layers) aimed at printer (a
// host address or ""), under task id, and waits until the plate is written: its directory and
// layer count.
inline void SliceTestPlate(httplib::Client& c, const geometry::Tris& mesh, const std::string& printer,
                           const std::string& id, std::string& dir, int& layers) {
    httplib::MultipartFormDataItems form{
        {"file", RawPacked(mesh), "plate.bin", "application/binary"},
        {"machine", Machine(400, 300, 50).dump(), "machine.json", "application/json"},
        {"profile", Profile(3, "Grey", 100).dump(), "profile.json", "application/json"},
        {"printer", printer, "", ""}};
    auto res = c.Post("/api/editor/v1/printer/slice/preview?id=" + id, form);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto answer = nlohmann::json::parse(res->body);
    dir = answer["path"];
    layers = std::stoi(answer["layerCount"].get<std::string>());
    auto outcome = WaitForJob(c, id, 120);
    ASSERT_EQ(outcome.value("state", ""), "done") << outcome;
}

}  // namespace stiltwork::testing
