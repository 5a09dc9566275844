#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <tuple>

#include "core/error.hpp"
#include "geometry/neighbor.hpp"
#include "geometry/shapes.hpp"
#include "slicer/slice/slicer.hpp"
#include "supports/baseplate.hpp"
#include "supports/contour.hpp"
#include "supports/convex_hull.hpp"
#include "supports/tree_mesh.hpp"

namespace stiltwork::supports {
namespace {

using geometry::Mesh;
using geometry::Vertex;
using geometry::testing::Cube;

// Closed and consistently wound: every edge is used once in each direction.
bool Closed(const Mesh& m) {
    // Edges are keyed by vertex ids in the direction of travel. A count above 1 means two
    // triangles run the same way along an edge, and a missing reverse means a gap. Corners at the
    // same place with different ids count as a gap too, so the mesh must be welded first.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (std::uint32_t i = 0; i < m.Count(); i++)
        for (int k = 0; k < 3; k++) edges[{m.VertexID(i, k), m.VertexID(i, (k + 1) % 3)}]++;
    for (auto& [e, n] : edges)
        if (n != 1 || edges.count({e.second, e.first}) == 0) return false;
    return true;
}

// Adds up the signed tetrahedra between the origin and each triangle. Parts outside the solid
// cancel, so a closed mesh gives its volume wherever it stands, positive when the triangles face
// outward and negative when they are turned inside out. The sum is kept in double to limit
// rounding in that cancelling.
float SignedVolume(const Mesh& m) {
    double v = 0;
    for (std::uint32_t i = 0; i < m.Count(); i++) {
        auto [a, b, c] = m.Tri(i);
        v += a.Dot(b.Cross(c)) / 6.0;
    }
    return float(v);
}

TEST(Mesher, PrimitivesAreClosedAndFaceOutward) {
    struct Case {
        const char* name;
        Contour3D c;
        float volume;  // expected, approximately
    };
    const float pi = 3.1415927f;
    Case cases[] = {
        {"pedestal", Halfcone(12, 0.5f, 1.5f, 0.5f, 3, 4, 0), 0},
        {"cylinder", Cylinder(24, 1, 10, 0, 0, 0), pi * 10},
        {"sphere", Sphere(2, 0, pi, 2 * pi / 24), 4.0f / 3 * pi * 8},
        {"pinhead", Pinhead(16, 0.2f, 0.5f, 1), 0},
    };
    // A volume of 0 in the table means that only closedness and sign are checked for that shape.
    for (Case& c : cases) {
        Mesh m = c.c.ToMesh();
        EXPECT_TRUE(Closed(m)) << c.name;
        EXPECT_GT(SignedVolume(m), 0) << c.name;
        if (c.volume > 0) {
            // The tolerance of a tenth is needed because flat facets cut inside the round shape: a
            // 24-sided cylinder of radius 1 and height 10 holds about 31.06, against 31.42 for the
            // true one.
            EXPECT_NEAR(SignedVolume(m), c.volume, c.volume * 0.1f) << c.name;
        }
    }
    Contour3D ped = Halfcone(12, 0.5f, 1.5f, 0.5f, 0, 0, 0);
    // Two rings of 12 and two centre points make 26 points. The side takes 24 triangles and each
    // cap 12, together 48.
    EXPECT_EQ(ped.Points.size(), 26u);
    EXPECT_EQ(ped.Faces3.size(), 48u);
    EXPECT_NEAR(ped.Points[0].Distance({0, 0, 0.5f}), 0.5f, 1e-6);  // top ring: pillar radius
    // The second ring starts at index 12, straight after the 12 points of the top ring.
    EXPECT_NEAR(ped.Points[12].Distance({0, 0, 0}), 1.5f, 1e-6);
}

// Zero segments, zero sizes and a negative width throw, but a sphere of radius 0 is not an error
// and simply yields no points.
TEST(Mesher, RefusesWhatItCannotBuild) {
    EXPECT_THROW(Halfcone(12, 0, 1, 1, 0, 0, 0), Error);
    EXPECT_THROW(Halfcone(0, 1, 1, 1, 0, 0, 0), Error);
    EXPECT_THROW(Cylinder(0, 1, 1, 0, 0, 0), Error);
    EXPECT_THROW(Pinhead(8, 0, 1, 1), Error);
    EXPECT_THROW(Pinhead(8, 0.2f, 0.5f, -1), Error);
    EXPECT_TRUE(Sphere(0, 0, 3.14f, 0.5f).Points.empty());
}

TEST(Mesher, MergedMeshPlacesHeadsOnTheirPointsAndSkipsFlatPillars) {
    TreeBuild t(1);
    Head h;
    h.Dir = {0, 0, -1};
    h.Pos = {0, 0, 10};
    h.RPinMM = 0.2f, h.RBackMM = 0.5f, h.WidthMM = 1, h.PenetrationMM = 0.2f;
    t.AddHead(0, h);
    Vertex j = t.Heads[0].JunctionPoint();
    // The pillar is as tall as the junction point is high, so it ends on the plate at Z = 0.
    t.AddPillar(0, j.Z);
    t.AddNewPillar({5, 5, 0}, 0, 0.5f);  // height 0: no cylinder
    Mesh m = MergeResult(t, 12);
    m.CalcBoundaries();
    EXPECT_NEAR(m.ZMax, 10.2f, 1e-3);  // the pin enters the model by the penetration
    EXPECT_NEAR(m.ZMin, 0, 1e-4);
    // The widest part has a radius of 0.5 around X = 0, so any trace of the flat pillar at X = 5
    // would break this bound.
    EXPECT_LT(m.XMax, 1);
}

// Separate solids must not share points: the slicer chains cut segments by position, so a
// shared ring (a bridge leaving a tilted head along its own direction, a pillar under a straight
// head, a joint sphere on a head's back sphere) crosses their loops and one reads as a hole.
TEST(Mesher, SolidsShareNoPointAndCoincidentSpheresAreMadeOnce) {
    TreeBuild t(2);
    Head straight, tilted;
    straight.Dir = {0, 0, -1}, straight.Pos = {0, 0, 10};
    tilted.Dir = Vertex{-1, 0, -1}.Normalize(), tilted.Pos = {5, 0, 10};
    for (Head* h : {&straight, &tilted}) h->RPinMM = 0.2f, h->RBackMM = 0.5f, h->WidthMM = 1, h->PenetrationMM = 0.2f;
    t.AddHead(0, straight);
    t.AddHead(1, tilted);
    const Vertex js = t.Heads[0].JunctionPoint(), jt = t.Heads[1].JunctionPoint();
    t.AddPillar(0, js.Z);
    t.AddBridge(jt, jt.Add(tilted.Dir.MulScalar(2)), 0.5f);
    t.AddJoint(0.5f, jt, tilted.Dir);         // on the tilted head's back sphere: adds nothing
    t.AddJoint(0.5f, {9, 0, 3}, {0, 0, -1});  // elsewhere: a sphere of its own
    // Braces in a line, the second starting where the first ends (pillars in a row).
    t.AddCrossbridge({12, 0, 2}, {13.5f, 0, 3.5f}, 0.5f);
    t.AddCrossbridge({13.5f, 0, 3.5f}, {15, 0, 5}, 0.5f);
    for (int steps : {8, 12, 16}) {
        Mesh m = MergeResult(t, steps);
        // Each solid is welded on its own: union the corners of every triangle into solids.
        std::vector<std::uint32_t> parent(m.VertexCount());
        std::iota(parent.begin(), parent.end(), 0u);
        std::function<std::uint32_t(std::uint32_t)> root = [&](std::uint32_t a) {
            return parent[a] == a ? a : parent[a] = root(parent[a]);
        };
        for (std::size_t i = 0; i + 2 < m.T.size(); i += 3) {
            parent[root(m.T[i + 1])] = root(m.T[i]);
            parent[root(m.T[i + 2])] = root(m.T[i]);
        }
        std::map<std::tuple<float, float, float>, std::uint32_t> owner;
        std::set<std::uint32_t> solids;
        int shared = 0;
        for (std::uint32_t v = 0; v < m.VertexCount(); v++) {
            solids.insert(root(v));
            auto [it, fresh] = owner.insert({{m.V[v].X, m.V[v].Y, m.V[v].Z}, root(v)});
            if (!fresh && it->second != root(v)) shared++;
        }
        EXPECT_EQ(shared, 0) << steps << " segments";
        EXPECT_EQ(solids.size(), 7u) << steps << " segments: two heads, a pillar, a bridge, one joint, two braces";
    }
}

// What the slicer makes of the solids: every layer of a braced row of pillars (heads, feet,
// joints, braces in a line and crossing) closes into outlines by the walk alone, none left
// open to be joined by guessing.
TEST(Mesher, BracedRowSlicesIntoClosedOutlines) {
    TreeBuild t(3);
    for (int i = 0; i < 3; i++) {
        Head h;
        h.Dir = Vertex{0.3f, 0.1f, -1}.Normalize(), h.Pos = {float(i) * 2, 0, 10};
        h.RPinMM = 0.2f, h.RBackMM = 0.5f, h.WidthMM = 1, h.PenetrationMM = 0.2f;
        t.AddHead(i, h);
        const Vertex j = t.Heads[std::size_t(i)].JunctionPoint();
        t.AddNewPillar({j.X, j.Y, 0}, j.Z, 0.5f);
        t.AddJoint(0.5f, j, h.Dir);
        Pedestal foot;
        foot.Height = 0.5f, foot.RBottom = 1, foot.RTop = 0.5f, foot.Pos = {j.X, j.Y, 0};
        t.Pedestals.push_back(foot);
    }
    auto axis = [&](int i, float z) {
        const Pillar& p = t.Pillars[std::size_t(i)];
        return Vertex{p.Endpt.X, p.Endpt.Y, z};
    };
    const float rise = t.Pillars[1].Endpt.Distance2D(t.Pillars[0].Endpt);
    // As the planner makes them: from the higher end down.
    t.AddCrossbridge(axis(2, 2 + 2 * rise), axis(1, 2 + rise), 0.5f);
    t.AddCrossbridge(axis(1, 2 + rise), axis(0, 2), 0.5f);
    t.AddCrossbridge(axis(0, 2 + rise), axis(1, 2), 0.5f);
    Mesh m = MergeResult(t, 16);
    m.SortVertexes();
    m.SortByZ();
    m.CalcBoundaries();
    slicer::slice::Slicer s(std::move(m));
    std::uint32_t first = 0, last = 0;
    int layers = 0;
    for (float z = 0.025f; z < s.Mesh().ZMax; z += 0.05f, layers++) {
        std::tie(first, last) = s.AtHeight(z, first, last);
        slicer::slice::LayerOutcome outcome;
        int loops = 0;
        s.CutLayer([&](const slicer::slice::Points&, bool, bool) { loops++; }, layers + 1, first, last, z, &outcome);
        EXPECT_EQ(outcome.openOutlines, 0) << "z = " << z;
        EXPECT_GT(loops, 0) << "z = " << z;
    }
    EXPECT_GT(layers, 190);
}

// A structure of many heads on a pillar each, with a joint on every pillar's foot.
TreeBuild ManyPillars(int n) {
    TreeBuild t(n);
    for (int i = 0; i < n; i++) {
        Head h;
        h.Dir = {0, 0, -1};
        h.Pos = {float(i % 60) * 3, float(i / 60) * 3, 20};
        h.RPinMM = 0.3f, h.RBackMM = 0.7f, h.WidthMM = 1, h.PenetrationMM = 0.2f;
        t.AddHead(i, h);
        t.AddPillar(i, t.Heads[i].JunctionPoint().Z);
        t.AddJoint(0.7f, {h.Pos.X, h.Pos.Y, 0.7f}, {0, 0, -1});
    }
    return t;
}

// Clusters of every kind of element, each cluster nine solids: two heads (a joint on the tilted
// one's back sphere adds nothing), a pillar, a pedestal, a bridge, a joint, a cross bridge, a
// bridge of different ends and an anchor; a bridge of no length adds nothing either.
TreeBuild EveryKind(int clusters) {
    TreeBuild t(2 * std::size_t(clusters));
    for (int i = 0; i < clusters; i++) {
        const float x = float(i % 20) * 10, y = float(i / 20) * 10;
        Head straight, tilted;
        straight.Dir = {0, 0, -1}, straight.Pos = {x, y, 10};
        tilted.Dir = Vertex{-1, 0, -1}.Normalize(), tilted.Pos = {x + 5, y, 10};
        for (Head* h : {&straight, &tilted})
            h->RPinMM = 0.2f, h->RBackMM = 0.5f, h->WidthMM = 1, h->PenetrationMM = 0.2f;
        t.AddHead(2 * i, straight);
        t.AddHead(2 * i + 1, tilted);
        const Vertex jt = t.Heads[std::size_t(2 * i + 1)].JunctionPoint();
        t.AddPillar(2 * i, t.Heads[std::size_t(2 * i)].JunctionPoint().Z);
        t.Pedestals.push_back({0, 0.5f, 1, 0.5f, {x + 2, y + 5, 0}});
        t.AddBridge(jt, jt.Add(tilted.Dir.MulScalar(2)), 0.5f);
        t.AddBridge({x, y + 7, 3}, {x, y + 7, 3}, 0.5f);
        t.AddJoint(0.5f, jt, tilted.Dir);
        t.AddJoint(0.5f, {x + 9, y, 3}, {0, 0, -1});
        t.AddCrossbridge({x + 1, y + 1, 3}, {x + 8, y + 2, 5}, 0.3f);
        t.Diffbridges.push_back({0, 0.5f, 0.3f, {x, y + 3, 5}, {x + 1, y + 6, 6}});
        t.AddAnchor(0.2f, 0.5f, 1, 0.2f, {x + 7, y + 7, 8}, {0, 0, 1});
    }
    return t;
}

// Made side by side, the solids give the mesh of appending them one by one in the order of the
// lists: the same triangles in the same order on the same vertex numbers and positions. An
// element that cannot be made fails the whole build from whichever worker meets it.
TEST(Mesher, SolidsMadeSideBySideGiveTheSameMesh) {
    const int clusters = 150;  // 1 350 solids: runs for many workers
    const TreeBuild t = EveryKind(clusters);
    Mesh appended;
    auto append = [&](auto list, const auto& element) {
        TreeBuild one;
        (one.*list).push_back(element);
        appended.MergeWithBoundaries(MergeResult(one, 16, {}, WorkerSeats{}));
    };
    for (const Head& h : t.Heads) append(&TreeBuild::Heads, h);
    for (const Pillar& p : t.Pillars) append(&TreeBuild::Pillars, p);
    for (const Pedestal& p : t.Pedestals) append(&TreeBuild::Pedestals, p);
    for (std::size_t i = 1; i < t.Joints.size(); i += 2) append(&TreeBuild::Joints, t.Joints[i]);
    for (const Bridge& b : t.Bridges) append(&TreeBuild::Bridges, b);
    for (const Bridge& b : t.Crossbridges) append(&TreeBuild::Crossbridges, b);
    for (const DiffBridge& b : t.Diffbridges) append(&TreeBuild::Diffbridges, b);
    for (const Head& a : t.Anchors) append(&TreeBuild::Anchors, a);
    WorkerSeats many;
    many.Count = 8;
    for (const Mesh& m : {MergeResult(t, 16, {}, WorkerSeats{}), MergeResult(t, 16, {}, many)}) {
        ASSERT_EQ(m.T, appended.T);
        ASSERT_EQ(m.V.size(), appended.V.size());
        EXPECT_EQ(0, std::memcmp(m.V.data(), appended.V.data(), m.V.size() * sizeof(Vertex)));
        EXPECT_EQ(std::tie(m.XMin, m.XMax, m.YMin, m.YMax, m.ZMin, m.ZMax),
                  std::tie(appended.XMin, appended.XMax, appended.YMin, appended.YMax, appended.ZMin, appended.ZMax));
    }

    TreeBuild broken = t;
    broken.Pedestals[std::size_t(clusters) / 2].Height = 0;
    EXPECT_THROW(MergeResult(broken, 16, {}, many), Error);
}

// The solids of a big structure report how far they are and stop soon after a cancel: the
// check comes every few solids, so what is made after it is a sliver of the whole.
TEST(Mesher, MergeResultReportsProgressAndStopsAtACancel) {
    const TreeBuild t = ManyPillars(3000);  // 9 000 solids
    std::vector<float> shares;
    int checks = 0;
    jobs::Job watched("", "solids");
    watched.Watch([&](double f) { shares.push_back(float(f)); }, [&] { checks++; });
    Mesh all = MergeResult(t, 8, jobs::Progress(watched));
    EXPECT_EQ(all.Count(), MergeResult(t, 8).Count());
    EXPECT_GE(checks, 9000 / 64);
    ASSERT_GE(shares.size(), 50u);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_FLOAT_EQ(shares.back(), 1);

    float last = 0;
    jobs::Job stopped("", "solids");
    stopped.Watch([&](double f) {
        last = float(f);
        if (f >= 0.1) stopped.Cancel();
    });
    EXPECT_THROW(MergeResult(t, 8, jobs::Progress(stopped)), Canceled);
    EXPECT_LT(last, 0.15f);  // the cancel came at 10 %; nothing was reported after it
}

// Three points come back as given, in the same order. Of the six, (1, 0) lies on an edge and (1,
// 1) inside, which leaves the four corners.
TEST(ConvexHull, ChainDropsCollinearAndKeepsSmallInputs) {
    std::vector<HullPoint> three = {{2, 0}, {0, 0}, {1, 1}};
    EXPECT_EQ(ConvexHull(three), three);
    auto hull = ConvexHull({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}});
    EXPECT_EQ(hull.size(), 4u);
}

TEST(Baseplate, PlatesFollowFootprints) {
    // A square of side 10 gives an outline of side 10.4.
    Mesh plate = GeneratePlate(Cube({0, 0, 0}, {10, 10, 5}), 1);
    plate.CalcBoundaries();
    EXPECT_NEAR(plate.XMin, -0.2f, 1e-4);
    EXPECT_NEAR(plate.XMax, 10.2f, 1e-4);
    EXPECT_NEAR(plate.ZMax, 1, 1e-6);
    EXPECT_TRUE(Closed(plate));
    EXPECT_GT(SignedVolume(plate), 0);

    struct Case {
        const char* name;
        Vertex secondLo;
        std::size_t groups;
    };
    for (Case c : {Case{"far apart", {30, 0, 0}, 2}, Case{"touching", {10, 0, 0}, 1}}) {
        std::vector<Mesh> ms = {Cube({0, 0, 0}, {10, 10, 5}), Cube(c.secondLo, c.secondLo.Add({10, 10, 5}))};
        EXPECT_EQ(Merge2DIntersections(ms).size(), c.groups) << c.name;
        Mesh out = OldGenerate(ms, {"object", "object"}, 1);
        auto nbrs = geometry::BuildNbrs(out);
        (void)nbrs;
        EXPECT_EQ(out.Count(), c.groups == 2 ? 24u : 12u) << c.name;
    }
}

// The plate a support structure carries as vertices and indices comes back as the same solid,
// and an index past the vertices is refused instead of read.
TEST(Baseplate, ArraysBecomeThePlateAgainAndBadIndicesAreRefused) {
    Mesh plate = GeneratePlate(Cube({0, 0, 0}, {10, 10, 5}), 1);
    Mesh back = BaseplateFromArrays(plate.V, plate.T);
    EXPECT_EQ(back.Count(), plate.Count());
    EXPECT_TRUE(Closed(back));
    EXPECT_NEAR(SignedVolume(back), SignedVolume(plate), 1e-3);
    EXPECT_NEAR(back.XMax, 10.2f, 1e-4);
    std::vector<std::uint32_t> bad = plate.T;
    bad[4] = std::uint32_t(plate.V.size());
    EXPECT_THROW(BaseplateFromArrays(plate.V, bad), Error);
}

// The web's links worked out pair by pair: Prim's tree scanning every foot at every step, then
// each foot's two nearest feet within reach, every distance measured.
std::vector<std::pair<std::size_t, std::size_t>> LinksPairByPair(const std::vector<Foot>& feet) {
    const std::size_t n = feet.size();
    auto dist = [&](std::size_t a, std::size_t b) { return std::hypot(feet[a].X - feet[b].X, feet[a].Y - feet[b].Y); };
    std::vector<std::pair<std::size_t, std::size_t>> links;
    std::vector<double> best(n, geometry::MaxFloat32);
    std::vector<std::size_t> from(n, n);
    std::vector<bool> in(n, false);
    for (std::size_t step = 0; step < n; step++) {
        std::size_t next = n;
        for (std::size_t i = 0; i < n; i++)
            if (!in[i] && (next == n || best[i] < best[next])) next = i;
        in[next] = true;
        if (from[next] < n && best[next] <= 20) links.push_back({from[next], next});
        for (std::size_t i = 0; i < n; i++)
            if (!in[i] && dist(next, i) < best[i]) best[i] = dist(next, i), from[i] = next;
    }
    std::set<std::pair<std::size_t, std::size_t>> have(links.begin(), links.end());
    for (std::size_t a = 0; a < n; a++) {
        std::vector<std::pair<double, std::size_t>> near;
        for (std::size_t b = 0; b < n; b++)
            if (b != a && dist(a, b) <= feet[a].R + feet[b].R + 2.5) near.push_back({dist(a, b), b});
        std::sort(near.begin(), near.end());
        for (std::size_t i = 0; i < std::min<std::size_t>(near.size(), 2); i++) {
            const std::pair<std::size_t, std::size_t> link = std::minmax(a, near[i].second);
            // A tree link may run either way.
            if (have.insert(link).second && !have.count({link.second, link.first})) links.push_back(link);
        }
    }
    return links;
}

std::vector<Foot> Lattice(int columns, int rows, double pitch, double r, double x0 = 0) {
    std::vector<Foot> feet;
    for (int j = 0; j < rows; j++)
        for (int i = 0; i < columns; i++) feet.push_back({x0 + i * pitch, j * pitch, r});
    return feet;
}

// The web's links, found through cells of feet and squared offsets, side by side or not, are
// those of the pair-by-pair scan, ties and their order included: feet on a lattice (every
// spacing repeats), one whose neighbours are just within reach of each other (as far apart as
// the cells are wide), scattered feet of many sizes, one big foot among small ones, and groups
// farther apart than the longest link.
TEST(Baseplate, WebLinksAreThoseOfThePairByPairScan) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(0, 60), y(0, 40), r(0.3, 2);
    std::vector<Foot> scattered;
    for (int i = 0; i < 800; i++) scattered.push_back({x(random), y(random), r(random)});
    std::vector<Foot> big = Lattice(10, 10, 3, 0.5);
    big.push_back({13.4, 13.6, 6});
    std::vector<Foot> groups = Lattice(5, 5, 1.5, 0.7);
    for (const Foot& f : Lattice(5, 5, 1.5, 0.7, 50)) groups.push_back(f);
    const std::pair<const char*, std::vector<Foot>> cases[] = {
        {"lattice", Lattice(30, 20, 1.5, 0.7)},
        {"neighbours at the edge of reach", Lattice(12, 12, 4.45, 1)},
        {"scattered", scattered},
        {"big foot", big},
        {"groups", groups}};
    WorkerSeats four;
    four.Count = 4;
    for (const auto& [name, feet] : cases) {
        const auto expected = LinksPairByPair(feet);
        EXPECT_EQ(WebLinks(feet), expected) << name;
        EXPECT_EQ(WebLinks(feet, four), expected) << name;
    }
}

// The slabs made side by side give the plate of making them one after another.
TEST(Baseplate, PlateIsTheSameWhateverTheSeats) {
    std::vector<Mesh> feet;
    for (const Foot& f : Lattice(30, 20, 1.5, 0.7))
        feet.push_back(Halfcone(12, 0.5f, 0.7f, 0.5f, float(f.X), float(f.Y), 0).ToMesh());
    WorkerSeats many;
    many.Count = 8;
    const Mesh model = Cube({0, 0, 5}, {40, 30, 10});
    const Mesh one = Generate(model, feet, 0.5f, WorkerSeats{}), side = Generate(model, feet, 0.5f, many);
    ASSERT_GT(one.Count(), 0u);
    EXPECT_EQ(one.T, side.T);
    ASSERT_EQ(one.V.size(), side.V.size());
    EXPECT_EQ(0, std::memcmp(one.V.data(), side.V.data(), one.V.size() * sizeof(Vertex)));
    EXPECT_EQ(std::tie(one.XMin, one.XMax, one.YMin, one.YMax, one.ZMin, one.ZMax),
              std::tie(side.XMin, side.XMax, side.YMin, side.YMax, side.ZMin, side.ZMax));
}

// The support starts at X = 40, which is 30 past the first group but ends 9 short of the second,
// with the same distance in Y. It overlaps neither and still must not be lost: its 12 triangles
// are added to the second group.
TEST(Baseplate, FarSupportGoesToTheNearestGroup) {
    std::vector<Mesh> groups = {Cube({0, 0, 0}, {10, 10, 5}), Cube({50, 0, 0}, {60, 10, 5})};
    groups[0].CalcBoundaries();
    groups[1].CalcBoundaries();
    MergeObjectsWithSupports(groups, {Cube({40, 30, 0}, {41, 31, 2})});
    EXPECT_EQ(groups[0].Count(), 12u);
    EXPECT_EQ(groups[1].Count(), 24u);
}

}  // namespace
}  // namespace stiltwork::supports
