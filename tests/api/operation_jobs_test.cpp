// Every long route runs as the job of its task id, through the real process: for each route, a
// request that works leaves its job done at 100 %, a request whose task was cancelled answers the
// one canceled error, and a request the route refuses answers its code; /progress/details/:id
// tells the same outcome and code as the answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/slice_requests.hpp"
#include "geometry/shapes.hpp"
#include "support/shared_server.hpp"
#include "supports/shapes.hpp"

namespace stiltwork::testing {
namespace {

using geometry::testing::GridBox;
using nlohmann::json;
using Form = httplib::MultipartFormDataItems;

std::string API(const std::string& path) { return "/api/editor/v1" + path; }

httplib::MultipartFormData Mesh(const std::string& field, const geometry::Mesh& m) {
    return {field, RawPacked(m), field + ".bin", "application/binary"};
}
httplib::MultipartFormData JSONFile(const std::string& field, const std::string& text) {
    return {field, text, field + ".json", "application/json"};
}
httplib::MultipartFormData Value(const std::string& field, const std::string& text) { return {field, text, "", ""}; }

// Built on first use and then shared by every form that needs a plain model. The static lives
// until the process ends, so the returned reference stays valid.
const geometry::Mesh& Box() {
    static const geometry::Mesh box = GridBox(4, {0, 0, 0}, {20, 20, 20});
    return box;
}

constexpr const char* kSTL =
    "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
    "endsolid a\n";
// Made for Box(), whose top is at Z = 20: the hole starts 2 mm above it and ends at Z = 15, 5 mm
// deep.
const std::string kHoles =
    R"([{"radius":1.5,"start_x":10,"start_y":10,"start_z":22,"end_x":10,"end_y":10,"end_z":15}])";

// The task id of a case: the route's path without its slashes.
std::string IdOf(const char* what, std::string path) {
    // Works on its own copy of the path: "works" and "/support/tree" give "works-support-tree".
    // The slashes have to go because the id later becomes a single segment of the /progress and
    // /cancel addresses.
    for (char& ch : path)
        if (ch == '/') ch = '-';
    return what + path;
}

struct Route {
    const char* path;
    // A function, not a finished form, so the form is built when its case runs. Building the one
    // for /support/mesh posts a request of its own, which listing the routes must not do.
    std::function<Form()> works;
    std::function<Form()> refused;  // with its code "bad_input"
};

class OperationJobs : public SharedServer<OperationJobs> {
  protected:
    // The task id travels in the query. The same id then finds the job through Details and
    // Percent, or cancels it beforehand.
    static httplib::Result Post(const std::string& path, const std::string& id, const Form& form) {
        return server_->Client()->Post(API(path + "?id=" + id), form);
    }
    // The values in this answer are text, the percentage included, so tests compare them with
    // strings; Percent reads the plain number from the shorter route.
    static json Details(const std::string& id) {
        return json::parse(server_->Client()->Get(API("/progress/details/" + id))->body);
    }
    static int Percent(const std::string& id) {
        return std::stoi(server_->Client()->Get(API("/progress/" + id))->body);
    }

    // A support structure as /support/tree answers it, for /support/mesh.
    static std::string Tree() {
        // The static is filled by a lambda that runs once, so the tree is planned on the first
        // call and reused afterwards. Its own task id keeps this job apart from the cases;
        // cancelling the /support/mesh case does not touch it. The check is an EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        static const std::string tree = [] {
            auto res = Post("/support/tree", "tree-for-mesh",
                            {Mesh("input", supports::testing::Mushroom(5, 24)), JSONFile("config", "{}"),
                             JSONFile("points", "[]")});
            EXPECT_EQ(res->status, 200) << res->body;
            return res->body;
        }();
        return tree;
    }

    // For each route, one form that succeeds and one that must be refused with "bad_input". The
    // refused forms cover different mistakes: a missing mesh, text where a number belongs, a
    // number out of range, or JSON of the wrong shape. A new long route added here is picked up by
    // the working, cancelled and refused tests alike.
    static std::vector<Route> Routes() {
        return {
            {"/repair",
             [] {
                 return Form{Mesh("input", Box()), Value("threshold", "0")};
             },
             [] {
                 return Form{Mesh("input", Box()), Value("threshold", "abc")};
             }},
            {"/split", [] { return Form{Mesh("input", Box())}; }, [] { return Form{Value("unused", "1")}; }},
            {"/orient",
             [] {
                 return Form{Mesh("input", Box()), Value("threshold", "45"), Value("suppdiam", "0.4")};
             },
             [] {
                 return Form{Mesh("input", Box()), Value("threshold", "100"), Value("suppdiam", "0.4")};
             }},
            {"/health", [] { return Form{Mesh("input", Box())}; }, [] { return Form{Value("unused", "1")}; }},
            {"/hollowing",
             [] {
                 return Form{Mesh("input", Box()), Value("thickness", "2"), Value("precision", "1")};
             },
             [] {
                 return Form{Mesh("input", Box()), Value("thickness", "2"), Value("precision", "9")};
             }},
            {"/hole",
             [] {
                 return Form{Mesh("input", Box()), JSONFile("holes", kHoles)};
             },
             [] {
                 // Valid JSON, but an object where a list of holes belongs, so the refusal comes
                 // from its shape and not from a parse error.
                 return Form{Mesh("input", Box()), JSONFile("holes", "{}")};
             }},
            {"/cup", [] { return Form{Mesh("input", Box())}; }, [] { return Form{Value("unused", "1")}; }},
            {"/support/tree",
             [] {
                 return Form{Mesh("input", supports::testing::Mushroom(5, 24)), JSONFile("config", "{}"),
                             JSONFile("points", "[]")};
             },
             [] {
                 return Form{Mesh("input", supports::testing::Mushroom(5, 24)),
                             JSONFile("config", R"({"head_front_radius_mm": -1})"), JSONFile("points", "[]")};
             }},
            {"/support/mesh",
             [] {
                 return Form{JSONFile("tree", Tree()), JSONFile("config", "{}")};
             },
             [] {
                 // The tree and the configuration are the same as in the working form; the added
                 // "steps" value is the only reason for the refusal.
                 return Form{JSONFile("tree", Tree()), JSONFile("config", "{}"), Value("steps", "2")};
             }},
            {"/baseplate",
             [] {
                 return Form{Value("height", "1"), Value("number", "1"), Mesh("input_1", Box()),
                             Value("type_1", "object")};
             },
             [] {
                 return Form{Value("height", "1"), Value("number", "-1")};
             }},
            {"/tight",
             [] {
                 return Form{Value("accuracy", "1"), Value("number", "1"), Value("count_1", "2"),
                             Mesh("input_1", GridBox(2)), Value("seed", "3")};
             },
             [] {
                 return Form{Value("accuracy", "5"), Value("number", "1")};
             }},
            {"/parse/mesh",
             [] {
                 return Form{{"file", kSTL, "a.stl", "application/octet-stream"}};
             },
             [] {
                 return Form{{"file", "not a model", "a.stl", "application/octet-stream"}};
             }},
            {"/indexedbuffer", [] { return Form{Mesh("input", Box())}; }, [] { return Form{Value("unused", "1")}; }},
        };
    }
};

TEST_F(OperationJobs, AWorkingRequestLeavesItsJobDone) {
    for (const Route& r : Routes()) {
        const std::string id = IdOf("works", r.path);
        auto res = Post(r.path, id, r.works());
        ASSERT_TRUE(res) << r.path;
        // Only the first 300 characters are printed, since an answer can be a whole mesh.
        EXPECT_EQ(res->status, 200) << r.path << " " << res->body.substr(0, 300);
        EXPECT_EQ(Percent(id), 100) << r.path;
        json d = Details(id);
        EXPECT_EQ(d["Percentage"], "100") << r.path;
        EXPECT_EQ(d["State"], "done") << r.path;
        EXPECT_EQ(d["Code"], "") << r.path;
    }
}

TEST_F(OperationJobs, ACancelledTaskAnswersTheOneCanceledError) {
    for (const Route& r : Routes()) {
        const std::string id = IdOf("cancelled", r.path);
        // The cancel goes out before the task exists, so the server has to remember it for the id.
        // That makes the outcome certain: cancelling a request already under way would race with
        // its finishing.
        ASSERT_EQ(server_->Client()->Get(API("/cancel/" + id))->body, "Done");
        // Sends the form that otherwise succeeds, so the cancel is the only thing that can make it
        // fail.
        auto res = Post(r.path, id, r.works());
        ASSERT_TRUE(res) << r.path;
        EXPECT_EQ(res->status, 500) << r.path;
        // The whole body is compared, so key order and spacing count too. The code is spelled
        // "canceled", while the job's state below is spelled "cancelled"; clients see both
        // spellings.
        EXPECT_EQ(res->body, R"({"message":"request canceled","code":"canceled"})") << r.path;
        EXPECT_EQ(res->get_header_value("X-Error-Code"), "canceled") << r.path;
        json d = Details(id);
        EXPECT_EQ(d["State"], "cancelled") << r.path;
        EXPECT_EQ(d["Code"], "canceled") << r.path;
        // A cancelled job must not report 100, or a client watching only the percentage would take
        // it for finished.
        EXPECT_LT(Percent(id), 100) << r.path;
    }
}

TEST_F(OperationJobs, ARequestBeyondALimitAnswersTooLarge) {
    json holes = json::array();
    // 1001 copies of a hole that is accepted on its own, so only their number can be at fault, and
    // the code must be "too_large" and not "bad_input".
    for (int i = 0; i < 1001; ++i) holes.push_back(json::parse(kHoles)[0]);
    auto res = Post("/hole", "too-many-holes", {Mesh("input", Box()), JSONFile("holes", holes.dump())});
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(json::parse(res->body)["code"], "too_large") << res->body;
    EXPECT_EQ(Details("too-many-holes")["Code"], "too_large");
}

TEST_F(OperationJobs, ARefusedRequestAnswersItsCode) {
    for (const Route& r : Routes()) {
        const std::string id = IdOf("refused", r.path);
        auto res = Post(r.path, id, r.refused());
        ASSERT_TRUE(res) << r.path;
        EXPECT_EQ(res->status, 500) << r.path;
        json body = json::parse(res->body, nullptr, false);
        EXPECT_EQ(body.value("code", ""), "bad_input") << r.path << " " << res->body;
        EXPECT_FALSE(body.value("message", "").empty()) << r.path;
        EXPECT_EQ(res->get_header_value("X-Error-Code"), "bad_input") << r.path;
        json d = Details(id);
        EXPECT_EQ(d["State"], "failed") << r.path;
        EXPECT_EQ(d["Code"], "bad_input") << r.path;
        // The job keeps the same text the request was answered with, so a client that lost the
        // answer can still read the reason by task id.
        EXPECT_EQ(d["Error"], body.value("message", "")) << r.path;
    }
}

// Slicing runs in the background as the job of its task id, conversion as the request's job: the
// same outcomes and codes, and a cancel of a running slice job ends it within a second.
TEST_F(OperationJobs, SlicingAndConversionRunAsJobsAsWell) {
    auto c = server_->Client();
    std::string dir;
    int layers = 0;
    // Has to come first: it fills dir with the folder of the sliced plate, which every conversion
    // below takes as its "path".
    SliceTestPlate(*c, GridBox(2, {0, 0, 0}, {5, 4, 2}), "", "slice-works", dir, layers);
    EXPECT_EQ(Percent("slice-works"), 100);
    EXPECT_EQ(Details("slice-works")["Code"], "");
    // Reads the slice job's own progress route, whose keys are in lower case ("code", "layerID"),
    // unlike the "Code" and "State" of Details.
    auto sliceJob = [&](const std::string& id) {
        return json::parse(c->Get(API("/printer/slice/progress?id=" + id))->body);
    };
    EXPECT_EQ(sliceJob("slice-works")["code"], "");

    auto convert = [&](const std::string& id, const std::string& format) {
        return Post("/printer/slice/convert/" + format, id, {Value("path", dir)});
    };
    ASSERT_EQ(convert("convert-works", "ctb")->status, 200);
    EXPECT_EQ(Percent("convert-works"), 100);
    EXPECT_EQ(Details("convert-works")["State"], "done");
    auto refused = convert("convert-refused", "nosuch");
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(json::parse(refused->body)["code"], "bad_input") << refused->body;
    EXPECT_EQ(Details("convert-refused")["Code"], "bad_input");
    // Cancelled before it is sent, as in the test for the other routes. The same folder and format
    // converted successfully above, so only the cancel can stop it.
    c->Get(API("/cancel/convert-gone"));
    EXPECT_EQ(convert("convert-gone", "ctb")->body, R"({"message":"request canceled","code":"canceled"})");
    EXPECT_EQ(Details("convert-gone")["State"], "cancelled");

    // 3 000 layers of 4000 x 3000 pixels: a job that runs long enough to be cancelled.
    Form big{Mesh("file", GridBox(2, {0, 0, 0}, {20, 15, 30})), JSONFile("machine", Machine(4000, 3000, 5).dump()),
             JSONFile("profile", Profile(3, "Grey", 10).dump())};
    // The answer comes while the slicing still has to run. The layer count follows from the box
    // and the profile: 30 mm at 0.01 mm a layer is 3000.
    ASSERT_EQ(Post("/printer/slice/preview", "slice-long", big)->status, 200);
    // Waits for the first layer to be counted, so that the cancel meets a job at work and not one
    // still waiting to start. The wait ends after 3000 rounds of 20 ms, about a minute plus the
    // time of the requests.
    for (int i = 0; i < 3000 && sliceJob("slice-long")["layerID"].get<int>() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The clock starts before the cancel is sent, so the one second allowed below also covers that
    // request and the wait for the job's final state.
    const auto cancelled = std::chrono::steady_clock::now();
    c->Get(API("/cancel/slice-long"));
    json outcome = WaitForJob(*c, "slice-long", 30);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
    EXPECT_EQ(outcome["state"], "cancelled") << outcome.dump().substr(0, 600);
    EXPECT_EQ(outcome["code"], "canceled");
    // Fewer than 3000 layers shows that the job stopped partway and was not merely marked
    // cancelled after finishing.
    EXPECT_LT(outcome["layerID"].get<int>(), 3000);
    EXPECT_EQ(Details("slice-long")["Code"], "canceled");
}

}  // namespace
}  // namespace stiltwork::testing
