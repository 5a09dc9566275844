// The planner's checks share their layers among workers: whatever the number of workers, and
// whether the model's section is cut afresh or read from the sections kept for the request, they
// answer exactly what one worker walking every layer in order answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "geometry/shapes.hpp"
#include "supports/contact_load.hpp"
#include "supports/layer_check.hpp"
#include "supports/shapes.hpp"

namespace stiltwork::supports {
namespace {

using geometry::testing::GridBox;

// Blocks at thin layers (600 of them, several batches and many chunks of layers for the
// workers), with what the load check follows from layer to layer: starts at different heights,
// a start that splits into two posts while young, two young starts that merge into one body, a
// slab joining old bodies, a pendant without a tip, and tips below, beside and far from any
// section. Above them, flat-bottomed cones that widen to 28 mm² in 1.5 mm start one layer after
// another, each with a tip under it, so that some cone starts in the last layer before any place
// where the workers' share of layers may end.
constexpr int kCones = 20;
struct Fixture {
    Mesh Model = Mesh::New();
    TreeBuild Tips;
    const LayerGrid Grid{0.1f, 0.02f};
    Fixture() {
        auto add = [&](Vertex lo, Vertex hi) { Model.MergeNoSort(GridBox(2, lo, hi)); };
        add({0, 0, 3}, {4, 4, 3.4f});  // a start that splits into two posts
        add({0, 0, 3.4f}, {1, 4, 6});
        add({3, 0, 3.4f}, {4, 4, 6});
        add({6, 0, 4}, {10, 4, 7});    // a later start ...
        add({0, 0, 6}, {10, 4, 7});    // ... joined to the posts by a slab
        add({12, 0, 2}, {16, 4, 12});  // a start with tips enough
        add({0, 6, 4}, {2, 8, 4.5f});  // two starts at one height ...
        add({3, 6, 4}, {5, 8, 4.5f});
        add({0, 6, 4.5f}, {5, 8, 5.5f});  // ... merged while young
        add({7, 6, 6}, {7.6f, 6.6f, 9});  // a pendant no tip reaches
        auto cone = [&](int i) {
            return Vertex{20 + 7 * float(i % 5), 7 * float(i / 5), 8.005f + Grid.Layer * float(i)};
        };
        for (int i = 0; i < kCones; i++) {
            const Vertex c = cone(i);
            Model.MergeNoSort(
                testing::Revolve({{0, c.Z}, {0.3f, c.Z}, {3, c.Z + 1.5f}, {0, c.Z + 1.5f}}, 16, c.X, c.Y));
        }
        Model.CalcBoundaries();
        auto tip = [&](float x, float y, float z) {
            Head h;
            h.ID = int(Tips.Heads.size());
            h.Pos = {x, y, z};
            Tips.Heads.push_back(h);
        };
        tip(2, 2, 3);
        tip(7, 1, 3.95f);   // a layer or two below its start
        tip(10.15f, 3, 4);  // just beside it
        for (float x = 12.75f; x < 16; x += 1.5f)
            for (float y = 0.75f; y < 4; y += 1.5f) tip(x, y, 2);
        tip(1, 7, 4);
        tip(30, 30, 5);   // far from every section
        tip(2, 2, 0.5f);  // under a start, far below it
        for (int i = 0; i < kCones; i++) {
            const Vertex c = cone(i);
            tip(c.X, c.Y, c.Z);
        }
    }
};

void ExpectSameLoads(const ContactLoad& a, const ContactLoad& b, const std::string& what) {
    EXPECT_EQ(a.Worst, b.Worst) << what;
    ASSERT_EQ(a.Over.size(), b.Over.size()) << what;
    for (std::size_t i = 0; i < a.Over.size(); i++) {
        const OverloadedStart &x = a.Over[i], &y = b.Over[i];
        EXPECT_EQ(x.Layer, y.Layer) << what << " #" << i;
        EXPECT_EQ(x.StartZ, y.StartZ) << what << " #" << i;
        EXPECT_EQ(x.Area, y.Area) << what << " #" << i;
        EXPECT_EQ(x.Contacts, y.Contacts) << what << " #" << i;
        ASSERT_EQ(x.Spots.size(), y.Spots.size()) << what << " #" << i;
        for (std::size_t s = 0; s < x.Spots.size(); s++) EXPECT_EQ(x.Spots[s], y.Spots[s]) << what << " #" << i;
    }
}

struct WalkCase {
    int workers;
    bool kept;  // the model's section read from sections kept for every layer
};
const WalkCase kWalks[] = {{1, true}, {2, false}, {3, true}, {8, true}, {8, false}, {16, true}};

TEST(CheckWorkers, LoadCheckGivesTheOneWorkerAnswer) {
    const Fixture f;
    const float limit = 3;
    const ContactLoad one = ContactLoads(f.Model, f.Tips, f.Grid, limit);
    // The split start (16 mm² on one tip, then 4 mm² on each post), the later start (16 mm² on
    // its two tips) and the merged pair (its one tip under 4 mm², then 10 mm²) carry too much,
    // in the order they start (rows upwards within a layer); the block with a tip every 1.5 mm
    // and the pendant do not.
    ASSERT_EQ(one.Over.size(), 3u + kCones);
    EXPECT_NEAR(one.Over[0].StartZ, 3.01f, 1e-3);
    EXPECT_EQ(one.Over[0].Contacts, 1);
    EXPECT_NEAR(one.Over[0].Area, 16, 1);
    EXPECT_NEAR(one.Over[1].StartZ, 4.01f, 1e-3);
    EXPECT_EQ(one.Over[1].Contacts, 2);
    EXPECT_NEAR(one.Over[1].Area, 16, 1);
    EXPECT_NEAR(one.Over[2].StartZ, 4.01f, 1e-3);
    EXPECT_EQ(one.Over[2].Contacts, 1);
    EXPECT_NEAR(one.Over[2].Area, 10, 1);
    for (int i = 0; i < kCones; i++) {
        EXPECT_NEAR(one.Over[3 + i].StartZ, 8.01f + f.Grid.Layer * float(i), 1e-3) << i;
        EXPECT_EQ(one.Over[3 + i].Contacts, 1) << i;
    }
    for (const OverloadedStart& o : one.Over) EXPECT_FALSE(o.Spots.empty());
    EXPECT_NEAR(one.Worst, 16, 1);
    for (const WalkCase& c : kWalks) {
        WorkerSeats seats;
        seats.Count = c.workers;
        std::optional<ModelSections> sections;
        if (c.kept) sections.emplace(f.Model, f.Grid, seats);
        ASSERT_TRUE(!c.kept || sections->KeepsAll());
        const std::string what = std::to_string(c.workers) + (c.kept ? " workers, kept sections" : " workers");
        ExpectSameLoads(one, ContactLoads(f.Model, f.Tips, f.Grid, limit, 1, seats, sections ? &*sections : nullptr),
                        what);
    }
}

// The mid-air check on the same blocks, held by pillars of which some pass through the blocks
// above them (supports inside the model, measured per pillar) and some stand on nothing.
TEST(CheckWorkers, MidAirCheckGivesTheOneWorkerAnswer) {
    const Fixture f;
    TreeBuild tree = f.Tips;
    auto pillar = [&](float x, float y, float z0, float height) {
        Pillar p;
        p.R = 0.4f;
        p.Endpt = {x, y, z0};
        p.Height = height;
        tree.Pillars.push_back(p);
    };
    pillar(2, 2, 0, 3.2f);      // into the split start's foot
    pillar(8, 2, 0, 7.5f);      // through the later start and the slab
    pillar(14, 2, 0, 11);       // through the tall block
    pillar(20, 2, 1, 4);        // on nothing
    pillar(7.3f, 6.3f, 10, 2);  // on the pendant's top
    double inside = 0;
    std::vector<InsideElement> by;
    const auto one = FindMidAir(f.Model, tree, f.Grid, {}, &inside, &by);
    // Starts without a pillar under them: the later start's and the merged pair's, the pendant,
    // the pillar on nothing and every cone; three pillars inside the blocks.
    ASSERT_GE(one.size(), 4u + kCones);
    ASSERT_EQ(by.size(), 3u);
    EXPECT_GT(inside, 1);
    for (const WalkCase& c : kWalks) {
        WorkerSeats seats;
        seats.Count = c.workers;
        std::optional<ModelSections> sections;
        if (c.kept) sections.emplace(f.Model, f.Grid, seats);
        const std::string what = std::to_string(c.workers) + (c.kept ? " workers, kept sections" : " workers");
        double in = 0;
        std::vector<InsideElement> b;
        const auto found = FindMidAir(f.Model, tree, f.Grid, seats, &in, &b, sections ? &*sections : nullptr);
        ASSERT_EQ(found.size(), one.size()) << what;
        for (std::size_t i = 0; i < one.size(); i++) {
            EXPECT_EQ(found[i].Layer, one[i].Layer) << what << " #" << i;
            EXPECT_EQ(found[i].Area, one[i].Area) << what << " #" << i;
            EXPECT_EQ(found[i].Centre, one[i].Centre) << what << " #" << i;
            EXPECT_EQ(found[i].OnModel, one[i].OnModel) << what << " #" << i;
            EXPECT_EQ(found[i].Lowest, one[i].Lowest) << what << " #" << i;
        }
        EXPECT_NEAR(in, inside, 1e-9) << what;
        ASSERT_EQ(b.size(), by.size()) << what;
        for (std::size_t i = 0; i < by.size(); i++) {
            EXPECT_EQ(b[i].Index, by[i].Index) << what;
            EXPECT_NEAR(b[i].MM3, by[i].MM3, 1e-9) << what;
            EXPECT_EQ(b[i].Top, by[i].Top) << what;
        }
    }
}

}  // namespace
}  // namespace stiltwork::supports
