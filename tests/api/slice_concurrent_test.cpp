// Many slice jobs at once through the real process: every job of the bearing model started
// together must end with the same layers one job alone draws, while the progress routes keep
// answering. A stuck job, or a route that stops answering while jobs run, fails the test
// within its time bound instead of hanging the run.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "api/slice_requests.hpp"
#include "io/load_type.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The bearing (an ASCII STL) scaled by 0.5 (50 × 61 mm), as the interface posts it.
std::string BearingPacked() {
    geometry::Mesh mesh = io::LoadType(OcctModel("bearing.stl").string(), "stl");
    geometry::Tris& tris = mesh;
    for (std::uint32_t i = 0; i < tris.VertexCount(); ++i) {
        auto& v = tris.VertexByID(i);
        v = {v.X * 0.5f, v.Y * 0.5f, v.Z * 0.5f};
    }
    return RawPacked(tris);
}

struct Started {
    std::string id, dir;
    int layers = 0;
};

class ConcurrentSlices : public ::testing::TestWithParam<int> {
  protected:
    static void SetUpTestSuite() {
        if (!fs::exists(OcctModel("bearing.stl"))) return;
        bearing_ = new std::string(BearingPacked());
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete bearing_;
    }

    // A 70 × 65 mm screen of 0.1 mm pixels, 0.1 mm layers: the bearing fits with room.
    static Started Post(const std::string& id) {
        httplib::MultipartFormDataItems form{
            {"file", *bearing_, "plate.bin", "application/binary"},
            {"machine", Machine(700, 650, 100).dump(), "machine.json", "application/json"},
            {"profile", Profile(3, "Grey", 100).dump(), "profile.json", "application/json"},
            {"printer", "", "", ""}};
        auto client = server_->Client();
        auto res = client->Post("/api/editor/v1/printer/slice/preview?id=" + id, form);
        Started s{id, "", 0};
        if (!res || res->status != 200) return s;
        auto answer = nlohmann::json::parse(res->body);
        s.dir = answer["path"];
        s.layers = std::stoi(answer["layerCount"].get<std::string>());
        return s;
    }

    static std::string* bearing_;
    static ServerProcess* server_;
};
std::string* ConcurrentSlices::bearing_ = nullptr;
ServerProcess* ConcurrentSlices::server_ = nullptr;

TEST_P(ConcurrentSlices, AllJobsFinishWithTheLayersOfOneJobAloneWhileProgressAnswers) {
    if (!server_) GTEST_SKIP() << "occt-misc not installed";
    const int jobs = GetParam();
    const std::string run = fmt::format("together{}-", jobs);

    // One job alone first: the layers every concurrent job must reproduce.
    Started alone = Post(run + "alone");
    ASSERT_FALSE(alone.dir.empty());
    ASSERT_GT(alone.layers, 100);
    auto client = server_->Client();
    ASSERT_EQ(WaitForJob(*client, alone.id, 300).value("state", ""), "done");

    // The progress routes are polled all along; a client time-out of two seconds turns a route
    // stuck behind the jobs into a failed request.
    std::atomic<bool> polling{true};
    std::atomic<int> failedPolls{0}, polls{0};
    std::vector<double> latencies;
    std::thread poller([&] {
        auto c = server_->Client();
        c->set_read_timeout(2, 0);
        c->set_connection_timeout(2, 0);
        int k = 0;
        while (polling) {
            const std::string id = run + std::to_string(k++ % jobs);
            const std::string paths[] = {"/api/editor/v1/printer/slice/progress?id=" + id,
                                         "/api/editor/v1/progress/" + id, "/api/editor/v1/progress/details/" + id,
                                         "/api/editor/v1/printer/slice/progress"};
            for (const auto& path : paths) {
                const auto t0 = Clock::now();
                auto res = c->Get(path);
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                ++polls;
                if (!res || res->status != 200) ++failedPolls;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const auto start = Clock::now();
    std::vector<Started> started(static_cast<size_t>(jobs));
    {
        std::vector<std::thread> posts;
        for (int j = 0; j < jobs; ++j)
            posts.emplace_back([&, j] { started[size_t(j)] = Post(run + std::to_string(j)); });
        for (auto& t : posts) t.join();
    }
    // Ten minutes for all of them together, on a loaded two-core machine: a job that waits for
    // ever is reported as still running.
    const auto deadline = start + std::chrono::minutes(10);
    std::vector<nlohmann::json> outcomes;
    for (const auto& s : started) {
        const double left = std::max(1.0, std::chrono::duration<double>(deadline - Clock::now()).count());
        outcomes.push_back(WaitForJob(*client, s.id, left));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    polling = false;
    poller.join();

    for (size_t j = 0; j < started.size(); ++j) {
        const auto& s = started[j];
        ASSERT_FALSE(s.dir.empty()) << "job " << j << " was not started";
        ASSERT_EQ(outcomes[j].value("state", ""), "done") << "job " << j << ": " << outcomes[j];
        EXPECT_EQ(outcomes[j]["layerID"], alone.layers);
        auto plate = nlohmann::json::parse(ReadFile(fs::path(s.dir) / "plate.json"));
        EXPECT_EQ(plate["LayersCount"], alone.layers);
        EXPECT_EQ(plate["Processed"], true);
        // Every layer image is the one the job alone drew.
        for (int n = 1; n <= alone.layers; ++n) {
            const std::string name = std::to_string(n) + ".png";
            ASSERT_EQ(ReadFile(fs::path(s.dir) / name), ReadFile(fs::path(alone.dir) / name))
                << "job " << j << " layer " << n;
        }
        EXPECT_FALSE(fs::exists(fs::path(s.dir) / (std::to_string(alone.layers + 1) + ".png")));
    }
    EXPECT_EQ(failedPolls.load(), 0) << "of " << polls.load() << " progress requests";

    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0 : latencies[size_t(q * double(latencies.size() - 1))];
    };
    std::printf(
        "%d jobs of %d layers: %.1f s together; progress routes: %d requests, median %.1f ms, "
        "p99 %.1f ms, max %.1f ms\n",
        jobs, alone.layers, seconds, polls.load(), at(0.5), at(0.99), at(1.0));
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("progress_max_ms", std::to_string(at(1.0)));
}

INSTANTIATE_TEST_SUITE_P(Jobs, ConcurrentSlices, ::testing::Values(8, 20));

}  // namespace
}  // namespace stiltwork::testing
