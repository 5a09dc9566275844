// The plate document's steps: which states an edit makes stale, kept results reused (and found
// again after an undo), failures kept for their inputs, cancellation, the memory budget, and a
// dropped document's results going with it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "core/job.hpp"
#include "core/task.hpp"
#include "document/document.hpp"
#include "document/result_cache.hpp"
#include "document/runner.hpp"
#include "geometry/shapes.hpp"

namespace stiltwork::document {
namespace {

using geometry::testing::GridBox;

// Meshes the tests' documents name, served as the object store would.
std::map<std::string, geometry::Mesh>& TestMeshes() {
    static std::map<std::string, geometry::Mesh> meshes;
    return meshes;
}

class Document : public ::testing::Test {
  protected:
    void SetUp() override {
        SetMeshSource([](const std::string& object) { return TestMeshes().at(object); });
    }
    void TearDown() override { SetMeshSource(nullptr); }

    // A 20 mm box on a wall of 2 mm with a drain hole through its floor, repaired, lifted 5 mm.
    static Model HollowBox(const std::string& object) {
        TestMeshes().emplace(object, GridBox(2, {0, 0, 0}, {20, 20, 20}));
        Model m;
        m.key = "box";
        m.object = object;
        m.repair = RepairSettings{};
        m.hollow = meshops::HollowSettings{2, 2, false};
        m.holes = {{1.5f, {10, 10, -1}, {10, 10, 3}}};
        m.matrix = geometry::Translate({0, 0, 5});
        return m;
    }
    static std::map<Step, StepState> States(const Contents& c, const std::string& key) {
        std::map<Step, StepState> out;
        for (auto [s, state] : StatesOf(*c.Find(key), c.Grid())) out[s] = state;
        return out;
    }
};

// Which steps an edit makes stale, from a document whose every step is done: exactly the steps
// after the one whose input changed, and none when the edit is undone.
TEST_F(Document, AnEditMakesExactlyTheStepsAfterItStale) {
    Model base = HollowBox("states-box");
    base.supports = SupportSettings{};
    base.baseplate = true;
    Contents c;
    c.models = {base};
    ResultPtr planned = Runner("states", c).Run("box", Step::Baseplate);
    ASSERT_FALSE(planned->build->Heads.empty());
    ASSERT_NE(planned->baseplate, nullptr);

    using Edit = std::function<void(Model&)>;
    struct Case {
        const char* edit;
        Edit change;
        std::vector<Step> stale;
    };
    const std::vector<Step> supportSteps{Step::Points, Step::Tree, Step::Baseplate};
    const Case cases[] = {
        {"nothing", [](Model&) {}, {}},
        {"move the model",
         [](Model& m) {
             m.matrix = geometry::Translate({3, 0, 0});
         },
         supportSteps},
        {"change a support setting",
         [](Model& m) {
             m.supports->configJSON["Min_dist"] = 3;
             m.supports->config.MinDist = 3;
         },
         supportSteps},
        {"change the hollow thickness",
         [](Model& m) { m.hollow->thicknessMM = 2.5f; },
         {Step::Hollow, Step::Drill, Step::Points, Step::Tree, Step::Baseplate}},
        {"change the repair",
         [](Model& m) { m.repair->holeEdges = 7; },
         {Step::Repair, Step::Orient, Step::Hollow, Step::Drill, Step::Points, Step::Tree, Step::Baseplate}},
        {"scale it",
         [](Model& m) { m.scale = 1.5f; },
         {Step::Orient, Step::Hollow, Step::Drill, Step::Points, Step::Tree, Step::Baseplate}},
        {"move the hole",
         [](Model& m) { m.holes[0].start.X = 8; },
         {Step::Drill, Step::Points, Step::Tree, Step::Baseplate}},
        {"take the baseplate away", [](Model& m) { m.baseplate = false; }, {}},
    };
    for (const Case& k : cases) {
        Contents edited = c;
        k.change(edited.models[0]);
        auto states = States(edited, "box");
        for (Step s : kModelSteps) {
            const bool stale = std::find(k.stale.begin(), k.stale.end(), s) != k.stale.end();
            EXPECT_EQ(states[s], stale ? StepState::Stale : StepState::Done) << k.edit << ": " << Name(s);
        }
    }
    DropDocument("states");
}

// A second run of the same inputs computes nothing; an edit computes the steps after it, and
// undoing the edit finds the earlier results again.
TEST_F(Document, KeptResultsAreReusedAndAnUndoFindsThemAgain) {
    Contents c;
    c.models = {HollowBox("reuse-box")};
    Runner first("reuse", c);
    ResultPtr drilled = first.Run("box", Step::Drill);
    EXPECT_EQ(first.Computed(), 3);  // repair, hollow, drill
    EXPECT_GT(drilled->mesh->Count(), TestMeshes().at("reuse-box").Count());

    const std::size_t puts = Results().Puts();
    Runner again("reuse", c);
    EXPECT_EQ(again.Run("box", Step::Drill), drilled);
    EXPECT_EQ(again.Computed(), 0);
    EXPECT_EQ(Results().Puts(), puts);

    Contents thicker = c;
    thicker.models[0].hollow->thicknessMM = 2.5f;
    Runner edit("reuse", thicker);
    EXPECT_NE(edit.Run("box", Step::Drill), drilled);
    EXPECT_EQ(edit.Computed(), 2);  // hollow and drill; the repair was kept

    Runner undo("reuse", c);
    EXPECT_EQ(undo.Run("box", Step::Drill), drilled);
    EXPECT_EQ(undo.Computed(), 0);
    DropDocument("reuse");
}

// A step that fails reads "failed" for exactly those inputs, the steps after it "stale"; other
// inputs read stale again, and the failure travels out of the run.
TEST_F(Document, AFailedStepReadsFailedUntilItsInputsChange) {
    Contents c;
    c.models = {HollowBox("fail-box")};
    c.models[0].hollow->thicknessMM = 10;  // no cavity is left in a 20 mm box
    EXPECT_THROW(Runner("fail", c).Run("box", Step::Drill), Error);
    auto states = States(c, "box");
    EXPECT_EQ(states[Step::Repair], StepState::Done);
    EXPECT_EQ(states[Step::Hollow], StepState::Failed);
    EXPECT_EQ(states[Step::Drill], StepState::Stale);
    c.models[0].hollow->thicknessMM = 9;
    EXPECT_EQ(States(c, "box")[Step::Hollow], StepState::Stale);
    DropDocument("fail");
}

// A run whose job is stopping ends at its next checkpoint with the cancel, and keeps nothing of
// the step it stopped.
TEST_F(Document, ACancelledRunKeepsNothingOfTheStepItStopped) {
    Contents c;
    c.models = {HollowBox("cancel-box")};
    jobs::Job job("", "document");
    job.Cancel();
    EXPECT_THROW(Runner("cancel", c, jobs::Progress(job)).Run("box", Step::Hollow), Canceled);
    auto states = States(c, "box");
    EXPECT_EQ(states[Step::Repair], StepState::Stale);
    EXPECT_EQ(states[Step::Hollow], StepState::Stale);
    DropDocument("cancel");
}

// The cache keeps within its budget by dropping the least recently used result first; a result
// read is used again.
TEST(ResultCache, DropsTheLeastRecentlyUsedFirst) {
    auto result = [](std::size_t vertices) {
        StepResult r;
        geometry::Mesh m = geometry::Mesh::New();
        m.V.resize(vertices);
        r.mesh = std::make_shared<const geometry::Mesh>(std::move(m));
        return std::make_shared<const StepResult>(std::move(r));
    };
    const std::size_t one = result(1000)->Bytes();
    ResultCache cache(3 * one);
    cache.Put("a", "d", result(1000));
    cache.Put("b", "d", result(1000));
    cache.Put("c", "d", result(1000));
    EXPECT_NE(cache.Find("a", "d"), nullptr);  // a is now the most recent
    cache.Put("e", "d", result(1000));
    EXPECT_TRUE(cache.Has("a"));
    EXPECT_FALSE(cache.Has("b"));
    EXPECT_TRUE(cache.Has("c"));
    EXPECT_TRUE(cache.Has("e"));
    EXPECT_LE(cache.Bytes(), 3 * one);
    cache.SetBudget(one);
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_TRUE(cache.Has("e"));
}

// A document dropped takes the results only it used; one another document shares stays. An
// hour without use drops a document at the maintenance's next round.
TEST_F(Document, ADroppedDocumentTakesTheResultsOnlyItUsed) {
    const std::size_t before = Results().Bytes();
    Contents c;
    c.models = {HollowBox("drop-box")};
    OpenDocument("drop-a");
    OpenDocument("drop-b");
    Runner("drop-a", c).Run("box", Step::Drill);
    Contents thicker = c;
    thicker.models[0].hollow->thicknessMM = 3;
    Runner("drop-b", thicker).Run("box", Step::Drill);  // shares the repair
    const std::size_t both = Results().Bytes();
    ASSERT_GT(both, before);

    DropDocument("drop-a");
    EXPECT_LT(Results().Bytes(), both);
    EXPECT_EQ(States(thicker, "box")[Step::Drill], StepState::Done);
    EXPECT_EQ(States(thicker, "box")[Step::Repair], StepState::Done);
    EXPECT_EQ(States(c, "box")[Step::Hollow], StepState::Stale);

    EXPECT_EQ(DropUnusedDocuments(std::chrono::steady_clock::now()), 0);
    EXPECT_NE(FindDocument("drop-b"), nullptr);
    EXPECT_EQ(DropUnusedDocuments(std::chrono::steady_clock::now() + kDocumentLifetime + std::chrono::minutes(1)), 1);
    EXPECT_EQ(FindDocument("drop-b"), nullptr);
    EXPECT_EQ(Results().Bytes(), before);
}

// The document as a client sends it: models by key, settings read and refused with their field.
TEST(DocumentContents, ReadsModelsAndRefusesWhatNoStepCanRun) {
    auto doc = nlohmann::json::parse(R"({"models": [{"key": "o1", "object": "u1",
        "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 4,5,6,1], "repair": {"hole_edges": 3},
        "hollow": {"thickness_mm": 2, "precision": 2, "infill": true},
        "holes": [{"radius": 1, "start_x": 0, "start_y": 0, "start_z": 1, "end_x": 0, "end_y": 0, "end_z": -1}],
        "supports": {"config": {"Min_dist": 3}, "points": null}, "baseplate": true}]})");
    Contents c = ContentsFromJSON(doc);
    ASSERT_EQ(c.models.size(), 1u);
    const Model& m = c.models[0];
    EXPECT_EQ(m.matrix.X03, 4);  // column-major in, the row-major matrix's translation
    EXPECT_EQ(m.matrix.X23, 6);
    EXPECT_EQ(m.repair->holeEdges, 3u);
    EXPECT_TRUE(m.hollow->infill);
    EXPECT_EQ(m.holes.size(), 1u);
    EXPECT_EQ(m.supports->config.MinDist, 3);
    EXPECT_FALSE(m.supports->points.has_value());
    EXPECT_TRUE(m.baseplate);
    EXPECT_EQ(ToJSON(m)["matrix"], doc["models"][0]["matrix"]);

    struct Bad {
        const char* json;
        const char* message;
    };
    for (const Bad& b :
         {Bad{R"({"models": [{"object": "u"}]})", "needs a \"key\""},
          Bad{R"({"models": [{"key": "a"}]})", "needs an \"object\""},
          Bad{R"({"models": [{"key": "a", "object": "u"}, {"key": "a", "object": "v"}]})", "listed twice"},
          Bad{R"({"models": [{"key": "a", "object": "u", "matrix": [1, 2]}]})", "16 numbers"},
          Bad{R"({"models": [{"key": "a", "object": "u", "hollow": {"thickness_mm": 0}}]})", "wall thickness"},
          Bad{R"({"models": [{"key": "a", "object": "u", "supports": {"config": {"Min_dist": 0}}}]})", "Min_dist"},
          Bad{R"({"machine": 5})", "machine configuration must be a JSON object"}}) {
        try {
            ContentsFromJSON(nlohmann::json::parse(b.json));
            ADD_FAILURE() << b.json;
        } catch (const BadInput& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace stiltwork::document
