// Every long operation the routes start runs through one job: for each kind, the progress the
// operation reports rises to 1 on its own, a cancel at its first check ends it (cancelled,
// before its end) within a second, and a failure ends the job with the error's code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/job.hpp"
#include "core/task.hpp"
#include "geometry/shapes.hpp"
#include "meshops/drill.hpp"
#include "meshops/hollow.hpp"
#include "meshops/repair.hpp"
#include "meshops/split.hpp"
#include "meshops/tight.hpp"
#include "slicer/detect/cups.hpp"
#include "supports/orienter.hpp"
#include "supports/support_pipeline.hpp"
#include "supports/tree_mesh.hpp"
#include "web/router.hpp"
#include "web/task_control.hpp"

namespace stiltwork::jobs {
namespace {

using geometry::Mesh;
using geometry::testing::GridBox;
using namespace std::chrono_literals;

// A box with a hole in its top and a flipped facet: something for repair to do.
Mesh BrokenBox() {
    // One facet lying wholly in the plane Z = 10 is deleted, which opens the hole. The break
    // leaves the loop at once, so it never walks on over a mesh whose facets have just changed.
    Mesh m = GridBox(24);
    for (std::uint32_t f = 0; f < m.Count(); ++f) {
        auto [a, b, c] = m.Tri(f);
        if (a.Z == 10 && b.Z == 10 && c.Z == 10) {
            m.Del(f);
            break;
        }
    }
    // Flipped after the deletion, so index 0 means facet 0 of the mesh as it then stands.
    m.FlipNormal(0);
    return m;
}

// The second box spans X 20 to 30, set apart from the first, so that splitting has two bodies to
// find.
Mesh TwoBoxes() {
    Mesh m = GridBox(16);
    Mesh other = GridBox(16, {20, 0, 0}, {30, 10, 10});
    m.MergeNoSort(other);
    return m;
}

// A box lifted off the plate: its underside needs supports.
Mesh Floating() { return GridBox(8, {0, 0, 5}, {12, 12, 12}); }

// The Progress handed in ties the pipeline to a job's reports and cancellation; an empty one, as
// the solids kind passes for its tree, runs it without a job.
supports::SupportRequest Request(Progress work) {
    supports::SupportRequest req;
    req.CheckRounds = 1;
    req.Work = work;
    return req;
}

// Both points lie on the vertical line through the middle of the 20 wide box that is drilled
// below: one is 2 above its top, the other 5 beneath it.
const meshops::DrainHole kHole{1.5f, {10, 10, 22}, {10, 10, 15}};

// The seed is fixed so that runs do not differ by their random start.
meshops::TightOptions Packing(Progress work) {
    meshops::TightOptions o;
    o.seed = 7;
    o.schedule.iterations = 400'000;
    o.work = work;
    return o;
}

// One row of the table the tests loop over: run has to succeed, and fail has to end with code. The
// code is read only where fail is set, so rows without a failure leave the default.
struct Kind {
    const char* name;
    std::function<void(Progress)> run;
    std::function<void(Progress)> fail;  // none where the operation has no failure of its own
    ErrorCode code = ErrorCode::BadInput;
};

// Built on the first call and shared by the tests. The lambdas make their input meshes afresh on
// each call, so a run never sees a mesh that an earlier one changed; only the solids tree is kept.
const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds{
        {"repair",
         [](Progress p) {
             Mesh m = BrokenBox();
             meshops::RepairUnlessWorse(m, 0, p);
         }},
        {"split", [](Progress p) { meshops::Split(TwoBoxes(), p); }},
        {"orient",
         [](Progress p) {
             Mesh m = GridBox(12, {0, 0, 0}, {40, 2, 30});
             supports::AutoOrient(m, 45, 0.4f, p);
         }},
        {"hollow",
         [](Progress p) {
             meshops::Hollow(GridBox(8, {0, 0, 0}, {20, 20, 20}), {2, 2, false}, p);
         },
         [](Progress p) {
             // The same box hollows with 2 as the first option; with 15, more than half its width
             // of 20, it has to fail with the default code.
             meshops::Hollow(GridBox(8, {0, 0, 0}, {20, 20, 20}), {15, 2, false}, p);
         }},
        {"drill",
         [](Progress p) {
             meshops::DrillHoles(GridBox(8, {0, 0, 0}, {20, 20, 20}), std::span(&kHole, 1), p);
         },
         [](Progress p) {
             // One hole over the limit, each a copy of the hole that drills well above, so the
             // count alone causes the failure.
             std::vector<meshops::DrainHole> many(meshops::kMaxHoles + 1, kHole);
             meshops::DrillHoles(GridBox(8, {0, 0, 0}, {20, 20, 20}), many, p);
         },
         ErrorCode::TooLarge},
        {"cups", [](Progress p) { slicer::detect::Detect(GridBox(8), 0.1f, p); },
         [](Progress p) { slicer::detect::Detect(Mesh::New(), 0.1f, p); }},
        {"supports",
         [](Progress p) {
             Mesh m = Floating();
             supports::RunSupports(m, Request(p));
         },
         [](Progress p) {
             Mesh m = Floating();
             auto req = Request(p);
             req.Config.HeadFrontRadiusMM = -1;
             supports::RunSupports(m, req);
         }},
        {"solids",
         [](Progress p) {
             // The tree is built once, with an empty Progress, so the support run's own steps and
             // checks do not reach the job; what the job sees comes from MergeResult.
             static const auto tree = [] {
                 Mesh m = Floating();
                 return supports::RunSupports(m, Request({}));
             }();
             supports::MergeResult(tree->Build, 16, p);
         }},
        {"pack", [](Progress p) { meshops::PackTight(std::vector<Mesh>{GridBox(2)}, std::vector<int>{4}, Packing(p)); },
         [](Progress p) {
             meshops::PackTight(std::vector<Mesh>{GridBox(2)}, std::vector<int>{meshops::kTightMaxCopies + 1},
                                Packing(p));
         },
         ErrorCode::TooLarge},
    };
    return kinds;
}

TEST(OperationJobs, ProgressRisesToOneOnItsOwn) {
    for (const Kind& k : Kinds()) {
        Job job(std::string("rise-") + k.name, k.name);
        std::vector<double> reported;
        job.Watch([&](double f) { reported.push_back(f); });
        RunHere(job, [&](Job& j) { k.run(Progress(j)); });
        EXPECT_EQ(job.Read().state, State::Done) << k.name << ": " << job.Read().Error;
        // Has to stop the test here, as front and back below are undefined on an empty vector.
        // With the first report strictly between 0 and 1, an operation that reports only its end
        // fails.
        ASSERT_GE(reported.size(), 2u) << k.name << " reports no steps on the way";
        EXPECT_GT(reported.front(), 0) << k.name;
        EXPECT_LT(reported.front(), 1) << k.name;
        EXPECT_DOUBLE_EQ(reported.back(), 1) << k.name << " does not reach its end";
    }
}

TEST(OperationJobs, ACancelEndsTheOperationWithinASecond) {
    for (const Kind& k : Kinds()) {
        auto job = std::make_shared<Job>(std::string("cancel-") + k.name, k.name);
        // Atomic because the background run writes these while the test's thread reads them.
        std::atomic<double> reached{0};
        std::atomic<std::int64_t> cancelledAt{0};
        // The second callback runs when the operation asks whether to stop. The first such call
        // notes the time and cancels from inside the check; 0 means no check has come yet, so
        // later calls change nothing.
        job->Watch([&](double f) { reached = f; },
                   [&] {
                       if (cancelledAt == 0) {
                           cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
                           job->Cancel();
                       }
                   });
        RunInBackground(job, [&](Job& j) { k.run(Progress(j)); });
        // Wait gives back the state, and Running after 60 seconds means the operation never ended.
        ASSERT_NE(job->Wait(60s), State::Running) << k.name;
        const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
        auto s = job->Read();
        EXPECT_EQ(s.state, State::Cancelled) << k.name << ": " << s.Error;
        EXPECT_EQ(s.Code, "canceled") << k.name;
        EXPECT_LT(reached.load(), 1) << k.name << " went on to its end";
        // Comes before the subtraction below: with cancelledAt still 0 the difference would be the
        // clock's whole count.
        ASSERT_NE(cancelledAt.load(), 0) << k.name << " never asked whether to stop";
        // Both numbers are steady_clock ticks, so their difference converts straight back to its
        // duration. The end is taken after Wait returns, so the second also covers waking this
        // thread.
        EXPECT_LT(std::chrono::steady_clock::duration(ended - cancelledAt.load()), 1s) << k.name;
    }
}

TEST(OperationJobs, AFailureCarriesItsCode) {
    for (const Kind& k : Kinds()) {
        if (!k.fail) continue;
        Job job(std::string("fail-") + k.name, k.name);
        RunHere(job, [&](Job& j) { k.fail(Progress(j)); });
        auto s = job.Read();
        EXPECT_EQ(s.state, State::Failed) << k.name;
        EXPECT_EQ(s.Code, CodeName(k.code)) << k.name << ": " << s.Error;
        EXPECT_FALSE(s.Error.empty()) << k.name;
        // A failed job must not look complete, even if it failed late.
        EXPECT_LT(s.Percent, 100) << k.name;
    }
}

// A route's job ends as its answer does: done, failed with the code the error boundary answers
// (also when the route answers an error itself, without throwing), or cancelled.
TEST(OperationJobs, ARouteJobEndsAsItsAnswer) {
    web::Router router;
    router.Get("/works", [](web::Context& c) { web::RunJob(c, "test", [&](Progress&) { c.Text("OK"); }); });
    router.Get("/big", [](web::Context& c) {
        // The progress set before the throw stays on the failed job: 0.5 reads back as 50 percent.
        web::RunJob(c, "test", [&](Progress& p) {
            p.Set(0.5);
            FailWith(ErrorCode::TooLarge, "at most {} holes", 1000);
        });
    });
    router.Get("/busy", [](web::Context& c) {
        // The callback returns normally here, so the job has to take its failure from the answer:
        // a 503 set this way gives the code "internal".
        web::RunJob(c, "test", [&](Progress&) { c.Error("preview queue is full", 503); });
    });
    router.Get("/stopped", [](web::Context& c) { web::RunJob(c, "test", [&](Progress& p) { p.Check(); }); });
    const struct {
        const char* path;
        State state;
        const char* code;
        int percent;
    } cases[] = {
        {"/works", State::Done, "", 100},
        {"/big", State::Failed, "too_large", 50},
        {"/busy", State::Failed, "internal", 0},
        {"/stopped", State::Cancelled, "canceled", 0},
    };
    for (const auto& k : cases) {
        const std::string id = std::string("route-job") + k.path;
        // Cancelled before the dispatch, when the route has not yet started its job, so the cancel
        // has to be held under the id until the job's first Check.
        if (k.state == State::Cancelled) task::Cancel(id);
        httplib::Request req;
        req.method = "GET";
        req.path = req.target = k.path;
        // The id parameter names the job the route starts, which is how Find gets hold of it after
        // the answer.
        req.params.emplace("id", id);
        httplib::Response res;
        router.Dispatch(req, res);
        auto job = Find(id);
        ASSERT_NE(job, nullptr) << k.path;
        auto s = job->Read();
        EXPECT_EQ(s.state, k.state) << k.path;
        EXPECT_EQ(s.Code, k.code) << k.path;
        EXPECT_EQ(s.Percent, k.percent) << k.path;
        if (k.state != State::Done) {
            EXPECT_EQ(res.get_header_value("X-Error-Code"), k.code) << k.path;
        }
    }
    // The text of the answer becomes the job's error, and the finished job can still be found by
    // its id.
    EXPECT_EQ(Find("route-job/busy")->Read().Error, "preview queue is full");
}

}  // namespace
}  // namespace stiltwork::jobs
