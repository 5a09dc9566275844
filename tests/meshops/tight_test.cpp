// Tight packing: the box trees that stand in for a model, and the packer's answers for the
// cases a user meets (one copy, two cubes, several passes, several models, a plate too small).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../geometry/shapes.hpp"
#include "core/error.hpp"
#include "io/load_type.hpp"
#include "meshops/box_tree.hpp"
#include "meshops/tight.hpp"
#include "support/paths.hpp"

namespace stiltwork::meshops {
namespace {

using geometry::Mesh;
using geometry::testing::Cube;

// A quick schedule: the cases below need no more to settle.
TightOptions Quick(int accuracy = 1, std::uint64_t seed = 7) {
    TightOptions o;
    o.accuracy = accuracy;
    o.seed = seed;
    o.schedule.iterations = 20'000;
    return o;
}

// The box of a cube copy after its matrix (exact for quarter turns).
geometry::Boundaries Placed(const Mesh& model, const geometry::Matrix& m) {
    Mesh copy = model.Clone();
    geometry::Boundaries b;
    geometry::Matrix full = m.Mul(TightAnchor(model));
    for (std::uint32_t i = 0; i < copy.VertexCount(); ++i) b.Update(full.MulPosition(copy.VertexByID(i)));
    return b;
}

// The widest gap between two boxes along any axis (negative: they overlap on every axis).
double Gap(const geometry::Boundaries& a, const geometry::Boundaries& b) {
    return std::max(
        {b.XMin - a.XMax, a.XMin - b.XMax, b.YMin - a.YMax, a.YMin - b.YMax, b.ZMin - a.ZMax, a.ZMin - b.ZMax});
}

TEST(TightPacking, AnswersTheCasesUsersMeet) {
    const Mesh cube = Cube({0, 0, 0}, {10, 10, 10});
    const Mesh bar = Cube({0, 0, 0}, {30, 6, 4});
    struct Case {
        const char* what;
        std::vector<Mesh> meshes;
        std::vector<int> counts;
        int accuracy;
    };
    const Case cases[] = {
        {"one copy", {cube}, {1}, 1},
        {"two cubes", {cube}, {2}, 1},
        {"three passes", {cube}, {4}, 3},
        {"3 + 1 copies of two models", {cube, bar}, {3, 1}, 2},
        {"a model without copies", {cube, bar}, {0, 2}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = PackTight(c.meshes, c.counts, Quick(c.accuracy));
        ASSERT_EQ(r.mats.size(), c.meshes.size());
        std::vector<geometry::Boundaries> bodies;
        for (size_t k = 0; k < c.meshes.size(); ++k) {
            ASSERT_EQ(r.mats[k].size(), size_t(c.counts[k]));
            for (const auto& m : r.mats[k]) {
                bodies.push_back(Placed(c.meshes[k], m));
                // Copies stand on the plate, turned about Z only.
                EXPECT_NEAR(bodies.back().ZMin, 0, 1e-4);
                EXPECT_EQ(m.X22, 1);
            }
        }
        // Every pair of bodies is more than twice the margin apart on some axis.
        for (size_t i = 0; i < bodies.size(); ++i)
            for (size_t j = i + 1; j < bodies.size(); ++j) EXPECT_GT(Gap(bodies[i], bodies[j]), 5) << i << " " << j;
        ASSERT_EQ(r.passEnergies.size(), size_t(c.accuracy));
        EXPECT_EQ(r.energy, *std::min_element(r.passEnergies.begin(), r.passEnergies.end()));
        EXPECT_EQ(r.fit, r.copies);
    }
    // One copy stays where it is: no turn, no shift.
    auto one = PackTight(std::vector<Mesh>{cube}, std::vector<int>{1}, Quick());
    EXPECT_EQ(one.mats[0][0], geometry::Identity);
}

TEST(TightPacking, PacksTighterThanWhereCopiesStart) {
    const Mesh cube = Cube({0, 0, 0}, {10, 10, 10});
    auto o = Quick(1, 3);
    o.schedule.iterations = 200'000;
    auto r = PackTight(std::vector<Mesh>{cube}, std::vector<int>{9}, o);
    // Nine 10 mm cubes 5 mm apart fit in a 40 x 40 mm square; the packer gets close to it.
    EXPECT_LT((r.layout.max[0] - r.layout.min[0]) * (r.layout.max[1] - r.layout.min[1]), 45.0 * 45.0);
}

TEST(TightPacking, TheSameSeedGivesTheSameLayout) {
    const Mesh cube = Cube({0, 0, 0}, {10, 10, 10});
    const std::vector<Mesh> meshes{cube};
    auto a = PackTight(meshes, std::vector<int>{5}, Quick(1, 42));
    auto b = PackTight(meshes, std::vector<int>{5}, Quick(1, 42));
    EXPECT_EQ(a.mats, b.mats);
    EXPECT_EQ(a.seed, 42u);
    auto unseeded = Quick();
    unseeded.seed.reset();
    EXPECT_NE(PackTight(meshes, std::vector<int>{1}, unseeded).seed, 0u);
}

TEST(TightPacking, SaysHowManyCopiesFitThePlate) {
    const Mesh cube = Cube({0, 0, 0}, {20, 20, 5});
    auto o = Quick();
    o.plate = {50, 50};  // room for four 20 mm squares 5 mm apart, not for ten
    auto r = PackTight(std::vector<Mesh>{cube}, std::vector<int>{10}, o);
    EXPECT_EQ(r.copies, 10);
    EXPECT_LT(r.fit, 10);
    EXPECT_GE(r.fit, 1);
    o.plate = {200, 200};
    r = PackTight(std::vector<Mesh>{cube}, std::vector<int>{10}, o);
    EXPECT_EQ(r.fit, 10);
    // Centred on the plate.
    EXPECT_NEAR(r.layout.min[0] + r.layout.max[0], 0, 1e-3);
    EXPECT_NEAR(r.layout.min[1] + r.layout.max[1], 0, 1e-3);
}

// Fifteen 10 mm squares on a plate of 95 x 57 mm: for two of these six seeds one annealing run
// leaves six or seven of them off the plate, while runs from the other seeds fit them all, so the
// packer tries more seeds before it leaves copies off. No seed may.
TEST(TightPacking, FitsEveryCopyThatCanFitWhateverTheSeed) {
    const Mesh square = Cube({0, 0, 0}, {10, 10, 3});
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        auto o = Quick(1, seed);
        o.schedule.iterations = 100'000;
        o.plate = {95, 57};
        auto r = PackTight(std::vector<Mesh>{square}, std::vector<int>{15}, o);
        EXPECT_EQ(r.fit, 15) << "seed " << seed;
    }
}

// A pass ends once its box stops shrinking: the steps it would take after that change nothing.
TEST(TightPacking, StopsAPassOnceTheBoxStopsShrinking) {
    const Mesh cube = Cube({0, 0, 0}, {10, 10, 10});
    auto o = Quick(1, 5);
    o.schedule.iterations = 2'000'000;
    double reached = 0;  // the share done at the last report before the end
    jobs::Job job("", "pack");
    job.Watch([&](double done) {
        if (done < 1) reached = std::max(reached, done);
    });
    o.work = jobs::Progress(job);
    auto r = PackTight(std::vector<Mesh>{cube}, std::vector<int>{2}, o);
    EXPECT_EQ(r.fit, 2);
    // Two cubes settle side by side long before the schedule's end; a full run reports 99.5 %.
    EXPECT_GT(reached, 0);
    EXPECT_LT(reached, 0.75);
}

TEST(TightPacking, RefusesWhatItCannotPack) {
    const Mesh cube = Cube();
    const std::vector<Mesh> one{cube};
    EXPECT_THROW(PackTight(one, std::vector<int>{1, 2}, Quick()), Error);
    for (int accuracy : {0, 4, -1}) EXPECT_THROW(PackTight(one, std::vector<int>{1}, Quick(accuracy)), Error);
    EXPECT_THROW(PackTight(one, std::vector<int>{-1}, Quick()), Error);
    EXPECT_THROW(PackTight(one, std::vector<int>{kTightMaxCopies + 1}, Quick()), Error);
    EXPECT_THROW(PackTight(std::vector<Mesh>{Mesh::New()}, std::vector<int>{1}, Quick()), Error);
    try {
        PackTight(one, std::vector<int>{1, 2}, Quick());
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "mesh count must be consistent, 1 != 2");
    }
}

TEST(TightPacking, StopsWhenCancelled) {
    const Mesh cube = Cube({0, 0, 0}, {10, 10, 10});
    auto o = Quick();
    o.schedule.iterations = 10'000'000;
    int calls = 0;
    jobs::Job job("", "pack");
    job.Watch({}, [&] {
        if (++calls > 3) job.Cancel();
    });
    o.work = jobs::Progress(job);
    EXPECT_THROW(PackTight(std::vector<Mesh>{cube}, std::vector<int>{4}, o), Error);
    EXPECT_EQ(calls, 4);
}

TEST(BoxTree, EveryTriangleLiesInsideALeafOfARealModel) {
    Mesh mesh = io::LoadType(testing::OcctModel("bearing.stl").string(), "stl");
    ASSERT_GT(mesh.Count(), 1000u);
    std::vector<DBox> boxes(mesh.Count());
    for (std::uint32_t i = 0; i < mesh.Count(); ++i) {
        auto [p1, p2, p3] = mesh.Tri(i);
        for (const auto& p : {p1, p2, p3}) boxes[i].AddPoint({p.X, p.Y, p.Z});
    }
    BoxTree tree = BoxTree::Build(boxes, 8);
    EXPECT_EQ(tree.Size(), 511u);
    // No part of the model is missing from the tree: a tree of any one triangle meets it.
    for (std::uint32_t i = 0; i < mesh.Count(); i += 97) {
        BoxTree single = BoxTree::Build(std::span(&boxes[i], 1), 0);
        EXPECT_TRUE(tree.Intersects(single, {0, 0, 0}, {0, 0, 0})) << i;
    }
    // Far away, nothing meets.
    BoxTree again = BoxTree::Build(boxes, 8);
    EXPECT_FALSE(tree.Intersects(again, {0, 0, 0}, {1000, 0, 0}));
    EXPECT_TRUE(tree.Intersects(again, {0, 0, 0}, {1, 0, 0}));
}

}  // namespace
}  // namespace stiltwork::meshops
