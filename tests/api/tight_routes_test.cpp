// /tight against the real process: the shape of its answer, the plate size and the copies that
// fit, a seed that repeats a layout, and the requests it refuses.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "api/slice_requests.hpp"
#include "geometry/shapes.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

using nlohmann::json;

class TightRoute : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static ServerProcess* server_;

    // number models (a 10 mm cube and a 30 x 6 x 4 mm bar), the counts and extra fields.
    static httplib::Result Pack(std::vector<int> counts, httplib::MultipartFormDataItems extra,
                                const std::string& id = "") {
        // Static, so both meshes are packed once, on the first call. Models alternate by k % 2:
        // counts {3, 1} send three cubes as input_1 and one bar as input_2.
        static const std::string shapes[] = {RawPacked(geometry::testing::Cube({0, 0, 0}, {10, 10, 10})),
                                             RawPacked(geometry::testing::Cube({0, 0, 0}, {30, 6, 4}))};
        httplib::MultipartFormDataItems form = {{"number", std::to_string(counts.size()), "", ""}};
        // Field names count from 1 while k counts from 0.
        for (size_t k = 0; k < counts.size(); ++k) {
            form.push_back({fmt::format("input_{}", k + 1), shapes[k % 2], "m.bin", "application/binary"});
            form.push_back({fmt::format("count_{}", k + 1), std::to_string(counts[k]), "", ""});
        }
        // Pack adds no accuracy of its own, so a case that expects an answer has to pass it here.
        form.insert(form.end(), extra.begin(), extra.end());
        return server_->Client()->Post("/api/editor/v1/tight" + (id.empty() ? "" : "?id=" + id), form);
    }
};

ServerProcess* TightRoute::server_ = nullptr;

TEST_F(TightRoute, AnswersOneMatrixPerCopyOfEachModel) {
    auto res = Pack({3, 1}, {{"accuracy", "1", "", ""}, {"seed", "5", "", ""}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json list = json::parse(res->body);
    ASSERT_TRUE(list.is_array());
    // One entry per model, not per copy: counts {3, 1} give two lists, holding three matrices and
    // one.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].size(), 3u);
    EXPECT_EQ(list[1].size(), 1u);
    EXPECT_EQ(list[0][0]["X33"], 1);
    EXPECT_EQ(list[0][0]["X22"], 1);  // turned about Z only
    // The same seed repeats the layout.
    auto again = Pack({3, 1}, {{"accuracy", "1", "", ""}, {"seed", "5", "", ""}});
    // Whole bodies are compared, so the order of the matrices and the printed digits must repeat
    // as well.
    EXPECT_EQ(again->body, res->body);
}

TEST_F(TightRoute, WithThePlateSizeSaysHowManyCopiesFit) {
    // Seeded: the layout of an unseeded run varies, and one in a few came out narrower than the plate.
    auto res = Pack(
        {10}, {{"accuracy", "1", "", ""}, {"seed", "5", "", ""}, {"width", "40", "", ""}, {"depth", "40", "", ""}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json a = json::parse(res->body);
    EXPECT_EQ(a["copies"], 10);
    EXPECT_LT(a["fit"].get<int>(), 10);
    EXPECT_EQ(a["matrices"][0].size(), 10u);
    EXPECT_GT(a["width"].get<double>(), 40);
    res = Pack({2}, {{"accuracy", "1", "", ""}, {"width", "120", "", ""}, {"depth", "80", "", ""}});
    a = json::parse(res->body);
    EXPECT_EQ(a["fit"], 2);
}

TEST_F(TightRoute, RefusesWhatItCannotPack) {
    struct Case {
        const char* what;
        std::vector<int> counts;
        httplib::MultipartFormDataItems extra;
        const char* message;
    };
    // Cases about other fields pass a valid accuracy, so that the refusal comes from the field
    // under test.
    const Case cases[] = {
        {"accuracy 0", {1}, {{"accuracy", "0", "", ""}}, "accuracy must be 1, 2 or 3"},
        {"accuracy 4", {1}, {{"accuracy", "4", "", ""}}, "accuracy must be 1, 2 or 3"},
        {"no accuracy", {1}, {}, "expected parameter is not set"},
        {"a negative count", {-2}, {{"accuracy", "1", "", ""}}, "must be 0 or more"},
        {"a width without depth", {1}, {{"accuracy", "1", "", ""}, {"width", "50", "", ""}}, "go together"},
        {"a seed that is no number", {1}, {{"accuracy", "1", "", ""}, {"seed", "x1", "", ""}}, "seed is not a number"},
    };
    for (const auto& c : cases) {
        auto res = Pack(c.counts, c.extra);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 500) << c.what;
        EXPECT_NE(res->body.find(c.message), std::string::npos) << c.what << ": " << res->body;
    }
    // A task cancelled before it started answers the cancellation.
    server_->Client()->Get("/api/editor/v1/cancel/tight-1");
    // The id matches the one just cancelled. Other refusals answer 500 too, so only the message
    // tells them apart.
    auto res = Pack({2}, {{"accuracy", "1", "", ""}}, "tight-1");
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("request canceled"), std::string::npos) << res->body;
}

}  // namespace
}  // namespace stiltwork::testing
