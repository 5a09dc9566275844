// Plane slicing on generated meshes and on a real model with open edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "core/log.hpp"
#include "slice_support.hpp"
#include "slicer/slice/layer_index.hpp"
#include "slicer/slice/slicer.hpp"
#include "support/paths.hpp"

namespace stiltwork::slicer::slice {
namespace {

using geometry::Vertex;
using testmesh::Builder;

// One SegmentRaster call, with the loop copied so that it can be examined after slicing has ended.
struct Drawn {
    Points loop;
    bool filled, repaired;
};

// Collects what SliceLayer hands to the drawer.
struct Collector {
    std::vector<Drawn> loops;
    int boundaryCalls = 0;
    void SegmentRaster(const Points& loop, bool filled, bool repaired) { loops.push_back({loop, filled, repaired}); }
    void CalcBoundary() { ++boundaryCalls; }
};

// What one call of SliceLayer drew, together with its return value.
struct Cut {
    Collector drawn;
    bool complete;
};

// Slices with the whole mesh as the window, so these tests do not depend on AtHeight. The layer
// number is always 1, which the log texts looked for below rely on. For an empty mesh the last
// index stays 0, because n - 1 would wrap round to the largest unsigned value.
Cut SliceAt(const Slicer& s, float z) {
    Cut c;
    const std::uint32_t n = s.Mesh().Count();
    c.complete = s.SliceLayer(c.drawn, 1, 0, n ? n - 1 : 0, z);
    return c;
}

// Shoelace sum over the segments' start points, positive for a counterclockwise loop. The end
// points are not read, so the result is the enclosed area only when the loop is chained. The
// products are taken in double to keep float rounding out of the sum.
double SignedArea(const Points& loop) {
    double a = 0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const Point& p = loop[i];
        const Point& q = loop[(i + 1) % loop.size()];
        a += double(p.X1) * q.Y1 - double(q.X1) * p.Y1;
    }
    return a / 2;
}

// Solid area minus hole area.
double NetArea(const Collector& c) {
    // The sign comes from the filled flag alone; the absolute value makes the direction of the
    // loop irrelevant. A 20 × 20 solid with a 12 × 12 hole gives 400 - 144 = 256.
    double a = 0;
    for (const Drawn& d : c.loops) a += (d.filled ? 1 : -1) * std::abs(SignedArea(d.loop));
    return a;
}

// True when each segment ends where the next one starts, within 1e-5 on each axis. The index
// wraps, so the last segment must also meet the first: an open chain fails. An empty loop passes,
// so tests check sizes separately.
bool Chained(const Points& loop) {
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const Point& p = loop[i];
        const Point& q = loop[(i + 1) % loop.size()];
        if (std::abs(p.X2 - q.X1) > 1e-5f || std::abs(p.Y2 - q.Y1) > 1e-5f) return false;
    }
    return true;
}

geometry::Mesh Cube() {
    Builder b;
    b.Box({0, 0, 0}, {10, 10, 10});
    return b.Done();
}

TEST(SliceLayer, CubeGivesOneOrientedSolidLoop) {
    Slicer s(Cube());
    // Clears the log first, so that the searches at the end see the text of this slice and not
    // that of an earlier one.
    log::ResetForTests();
    Cut c = SliceAt(s, 5);
    EXPECT_TRUE(c.complete);
    EXPECT_EQ(c.drawn.boundaryCalls, 1);
    ASSERT_EQ(c.drawn.loops.size(), 1u);
    const Drawn& d = c.drawn.loops[0];
    // Each of the four walls is two triangles and the plane at half height crosses both, which
    // gives 4 × 2 = 8 segments. Collinear neighbours are thus expected to stay separate.
    EXPECT_EQ(d.loop.size(), 8u);
    EXPECT_TRUE(d.filled);
    EXPECT_FALSE(d.repaired);
    EXPECT_TRUE(Chained(d.loop));
    EXPECT_NEAR(std::abs(SignedArea(d.loop)), 100, 1e-3);
    EXPECT_NE(log::Display().find("Extracting Layer 1 - Z Level 5"), std::string::npos);
    EXPECT_EQ(log::Display().find("Issue on layer"), std::string::npos);
}

TEST(SliceLayer, PlanesThroughFacesAndVertices) {
    Slicer s(Cube());
    // At the top face nothing rises above the plane; at the bottom face the walls do.
    EXPECT_TRUE(SliceAt(s, 10).drawn.loops.empty());
    Cut bottom = SliceAt(s, 0);
    ASSERT_EQ(bottom.drawn.loops.size(), 1u);
    EXPECT_TRUE(bottom.drawn.loops[0].filled);
    EXPECT_NEAR(std::abs(SignedArea(bottom.drawn.loops[0].loop)), 100, 1e-3);
    EXPECT_TRUE(SliceAt(s, -1).drawn.loops.empty());
    EXPECT_TRUE(SliceAt(s, 11).drawn.loops.empty());
}

// A plane exactly through a corner whose neighbours lie above and below it: the triangles that
// meet at the corner must not be walked round it into a loop of their own, which left the
// outline through the corner open and joined by guessing (a braced support's tilted solids
// meet layer heights at their corners on hundreds of layers).
TEST(SliceLayer, PlanesThroughCornersOfTiltedBodies) {
    // Turned about X, then about Y, so that no two corners share a height.
    auto tilt = [](Vertex p) {
        const float a = 0.7f, b = 0.4f;
        Vertex q{p.X, p.Y * std::cos(a) - p.Z * std::sin(a), p.Y * std::sin(a) + p.Z * std::cos(a)};
        return Vertex{q.X * std::cos(b) + q.Z * std::sin(b), q.Y, -q.X * std::sin(b) + q.Z * std::cos(b) + 20};
    };
    Builder brace;  // an eight-sided bar with flat ends, as bracing is made
    brace.Grid(8, 4, false, [&](int i, int j) {
        const double a = 2 * std::numbers::pi * i / 8;
        const float r = (j == 0 || j == 3) ? 0 : 0.7f, h = j < 2 ? 0 : 3;
        Vertex p = tilt({float(r * std::cos(a)), float(r * std::sin(a)), h});
        return std::pair{p, tilt({float(std::cos(a)), float(std::sin(a)), j < 2 ? -1.0f : 1.0f}).Sub(tilt({0, 0, 0}))};
    });
    Builder box;
    auto P = [&](int x, int y, int z) { return tilt({float(x) * 4, float(y) * 3, float(z) * 2}); };
    const Vertex middle = tilt({2, 1.5f, 1});
    auto side = [&](Vertex a, Vertex b, Vertex c, Vertex d) {
        box.Quad(a, b, c, d, a.Add(b).Add(c).Add(d).MulScalar(0.25f).Sub(middle));
    };
    side(P(0, 0, 0), P(1, 0, 0), P(1, 1, 0), P(0, 1, 0));
    side(P(0, 0, 1), P(1, 0, 1), P(1, 1, 1), P(0, 1, 1));
    side(P(0, 0, 0), P(1, 0, 0), P(1, 0, 1), P(0, 0, 1));
    side(P(0, 1, 0), P(1, 1, 0), P(1, 1, 1), P(0, 1, 1));
    side(P(0, 0, 0), P(0, 1, 0), P(0, 1, 1), P(0, 0, 1));
    side(P(1, 0, 0), P(1, 1, 0), P(1, 1, 1), P(1, 0, 1));
    struct Case {
        const char* name;
        geometry::Mesh mesh;
    };
    Case cases[] = {{"brace", brace.Done()}, {"box", box.Done()}};
    for (Case& k : cases) {
        Slicer s(std::move(k.mesh));
        const float lo = s.Mesh().ZMin, hi = s.Mesh().ZMax;
        int planes = 0;
        for (const Vertex& v : s.Mesh().V) {
            if (!(v.Z > lo && v.Z < hi)) continue;
            SCOPED_TRACE(std::string(k.name) + " at z = " + std::to_string(v.Z));
            ++planes;
            Cut c = SliceAt(s, v.Z);
            EXPECT_TRUE(c.complete);
            ASSERT_EQ(c.drawn.loops.size(), 1u);
            EXPECT_FALSE(c.drawn.loops[0].repaired);
            EXPECT_TRUE(c.drawn.loops[0].filled);
            // The section through the corner lies between those a hair below and above it.
            const double below = NetArea(SliceAt(s, v.Z - 1e-3f).drawn), above = NetArea(SliceAt(s, v.Z + 1e-3f).drawn);
            EXPECT_NEAR(NetArea(c.drawn), (below + above) / 2, 0.01 * std::max(below, above));
        }
        EXPECT_GT(planes, 5) << k.name;
    }
}

TEST(SliceLayer, SolidsAndHolesOfHollowBodies) {
    struct Case {
        const char* name;
        geometry::Mesh mesh;
        float z;
        double area;  // net cross-section, mm²
        int holes;
    };
    Builder hollow;
    hollow.Box({0, 0, 0}, {20, 20, 20});
    hollow.Box({4, 4, 4}, {16, 16, 16}, true);
    Builder torus;
    torus.Torus({30, 30, 10}, 12, 4, 48, 24);
    Builder sphere;
    sphere.Sphere({0, 0, 10}, 10, 64, 32);
    Builder shellSphere;  // a sphere with a spherical cavity
    shellSphere.Sphere({0, 0, 10}, 10, 64, 32);
    shellSphere.Sphere({0, 0, 10}, 6, 48, 24, true);
    std::vector<Case> cases;
    cases.push_back({"hollow box", hollow.Done(), 10, 400 - 144, 1});
    cases.push_back({"torus", torus.Done(), 10.01f, 0, 1});
    cases.push_back({"sphere", sphere.Done(), 10.01f, 0, 0});
    cases.push_back({"shell", shellSphere.Done(), 10.01f, 0, 1});
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        Slicer s(std::move(k.mesh));
        Cut c = SliceAt(s, k.z);
        EXPECT_TRUE(c.complete);
        ASSERT_EQ(int(c.drawn.loops.size()), 1 + k.holes);
        std::sort(c.drawn.loops.begin(), c.drawn.loops.end(), [](const Drawn& a, const Drawn& b) {
            return std::abs(SignedArea(a.loop)) > std::abs(SignedArea(b.loop));
        });
        EXPECT_TRUE(c.drawn.loops[0].filled);
        for (std::size_t i = 1; i < c.drawn.loops.size(); ++i) EXPECT_FALSE(c.drawn.loops[i].filled);
        for (const Drawn& d : c.drawn.loops) {
            EXPECT_FALSE(d.repaired);
            EXPECT_TRUE(Chained(d.loop));
        }
        if (k.area > 0) {
            EXPECT_NEAR(NetArea(c.drawn), k.area, 1e-3);
        }
    }
}

TEST(SliceLayer, MissingTriangleBecomesOneRepairedChain) {
    geometry::Mesh m = Cube();
    // Drop one wall triangle that the plane at z = 5 crosses.
    std::uint32_t victim = 0;
    // Keeps the last triangle that the plane crosses; which one it is does not matter, as every
    // crossed triangle adds one segment to the contour.
    for (std::uint32_t i = 0; i < m.Count(); ++i)
        if (CutsTriangle(m, i, 5)) victim = i;
    m.Del(victim);
    Slicer s(std::move(m));
    log::ResetForTests();
    Cut c = SliceAt(s, 5);
    EXPECT_TRUE(c.complete);
    ASSERT_EQ(c.drawn.loops.size(), 1u);
    EXPECT_TRUE(c.drawn.loops[0].repaired);
    // The 8 segments of the whole cube less the one of the deleted triangle. The gap is not filled
    // with a segment of its own, yet the layer counts as complete.
    EXPECT_EQ(c.drawn.loops[0].loop.size(), 7u);
    EXPECT_NE(log::Display().find("Issue on layer 1 detected - faulty: 1"), std::string::npos);
}

Points Chain(std::vector<std::pair<float, float>> pts) {
    Points out;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i)
        out.push_back({pts[i].first, pts[i].second, pts[i + 1].first, pts[i + 1].second, 0});
    return out;
}

TEST(MergeFaultyLoops, ToleranceLadder) {
    // One chain: returned as it is.
    Points one = Chain({{0, 0}, {1, 0}, {1, 1}});
    MergeResult single = MergeFaultyLoops({one});
    EXPECT_EQ(single.merged, std::vector<Points>{one});
    EXPECT_EQ(single.report, "");
    EXPECT_TRUE(single.complete);

    // Two halves of an octagon with 0.03 gaps: joined and closed at 0.05 only.
    Points a = Chain({{0, 0}, {5, -1}, {10, 0}, {11, 5}, {10, 10}});
    Points b = Chain({{10.03f, 10.03f}, {5, 11}, {0, 10}, {-1, 5}, {0.03f, 0.03f}});
    // The ends lie 0.03 apart on both axes, about 0.042 in a straight line, so they fit within
    // 0.05. The merged loop has 4 + 4 = 8 segments: the gaps are bridged without adding any.
    MergeResult gaps = MergeFaultyLoops({a, b});
    EXPECT_EQ(gaps.report, "line: .05:1:1");
    EXPECT_TRUE(gaps.complete);
    ASSERT_EQ(gaps.merged.size(), 1u);
    EXPECT_EQ(gaps.merged[0].size(), 8u);

    // A piece running the other way is turned round to join.
    Points c = Chain({{10, 10}, {11, 5}, {10, 0}, {5, -1}, {0, 0}});
    // Here both chains start near (10, 10) and end near (0, 0), so no end meets a start until one
    // of them is reversed.
    MergeResult reversed = MergeFaultyLoops({c, b});
    EXPECT_EQ(reversed.report, "line: .05:1:1");
    ASSERT_EQ(reversed.merged.size(), 1u);

    // Pieces too far apart: each comes back as it is, to be closed by its own ends; the layer
    // is not complete.
    Points far1 = Chain({{0, 0}, {5, 0}, {5, 5}, {10, 5}});
    Points far2 = Chain({{50, 50}, {55, 50}, {55, 55}, {60, 55}});
    MergeResult open = MergeFaultyLoops({far1, far2});
    EXPECT_EQ(open.report, "line: |R:2");
    EXPECT_FALSE(open.complete);
    EXPECT_EQ(open.leftOpen, 2);
    EXPECT_EQ(open.merged, (std::vector<Points>{far1, far2}));
}

TEST(Points, OrderLinesAndPointInPolygon) {
    Points single = Chain({{0, 0}, {1, 0}});
    // Both ends have y = 0, so swapping only X turns the segment round completely. With no
    // neighbour to agree with, OrderLines must leave it so.
    std::swap(single[0].X1, single[0].X2);
    Points before = single;
    OrderLines(single);
    EXPECT_EQ(single, before);

    // A square whose segments come in mixed directions becomes a chain.
    Points sq = Chain({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    std::swap(sq[0].X1, sq[0].X2), std::swap(sq[0].Y1, sq[0].Y2);
    std::swap(sq[2].X1, sq[2].X2), std::swap(sq[2].Y1, sq[2].Y2);
    OrderLines(sq);
    EXPECT_TRUE(Chained(sq));

    // Half-open in y: the bottom edge (y = 0) is inside, the top edge (y = 4) is not.
    Points square = Chain({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    EXPECT_TRUE(InPolygon(square, 2, 0));
    EXPECT_FALSE(InPolygon(square, 2, 4));
    EXPECT_TRUE(InPolygon(square, 2, 2));
    EXPECT_FALSE(InPolygon(square, 5, 2));

    // The bucketed probe answers exactly as InPolygon on a jagged polygon.
    std::mt19937 rng(7);
    // The fixed seed repeats the same polygon and probes on each run, so a failure can be
    // reproduced.
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<std::pair<float, float>> star;
    // 301 corners make 300 segments, which keeps poly[i % 300] below in range. The radius varies
    // from 5 to 15 between neighbours, giving many edges that a horizontal line can cross.
    for (int i = 0; i <= 300; ++i) {
        const double a = 2 * std::numbers::pi * (i % 300) / 300, r = 10 + 5 * u(rng);
        star.push_back({float(r * std::cos(a)), float(r * std::sin(a))});
    }
    Points poly = Chain(star);
    PolygonProbe probe(poly);
    for (int i = 0; i < 5000; ++i) {
        // Every tenth probe takes its y exactly from a corner, where the half-open rule decides
        // which of the two edges counts. Random values would hardly ever hit this. The others
        // reach out to 16, beyond the largest radius of 15.
        const float x = 16 * u(rng), y = i % 10 == 0 ? poly[i % 300].Y1 : 16 * u(rng);
        ASSERT_EQ(probe.Inside(x, y), InPolygon(poly, x, y)) << x << "," << y;
    }
}

TEST(Window, RunningWindowCutsWhatTheWholeMeshCuts) {
    Builder b;
    b.Torus({0, 0, 8}, 12, 6, 60, 40);
    b.Sphere({40, 0, 14}, 12, 40, 30);
    b.Box({-30, -30, 1}, {-20, -20, 27});
    Slicer s(b.Done());
    const std::uint32_t n = s.Mesh().Count();
    std::uint32_t first = 0, last = 0;
    // The bodies overlap in height and end at different levels, the box last at 27, so triangles
    // enter and leave the window at different times. The loop runs past the top to cover an
    // emptying window too.
    for (float z = 0.025f; z < 28; z += 0.05f) {
        // Each window is found from the previous one, so an error in one step would carry on
        // upwards. The window may hold more than the cut triangles, but selecting within it must
        // give the same list as the whole mesh.
        std::tie(first, last) = s.AtHeight(z, first, last);
        ASSERT_EQ(s.SelectTris(z, first, last), s.SelectTris(z, 0, n - 1)) << z;
        // Restarts from 0, 0 at each height, so this search must find its window without help from
        // the layer before.
        auto [f2, l2] = s.AtHeightBiDir(z, 0, 0);
        ASSERT_EQ(s.SelectTris(z, f2, l2), s.SelectTris(z, 0, n - 1)) << z;
    }
    EXPECT_EQ(s.SelectTris(30, 0, n - 1).size(), 0u);
}

// Corner numbers follow the first appearance of each position among the cut triangles, and
// every corner lists the triangles touching it: on a strip whose triangles each carry their
// own vertex copies (one at -0 where its neighbour has +0), and on many loose triangles whose
// corners outnumber the cut triangles several times over, so the position table must widen.
TEST(LayerIndex, CornersByPositionInOrderOfFirstAppearance) {
    struct Case {
        const char* name;
        int strip, loose;
    };
    for (const Case c : {Case{"strip", 40, 0}, Case{"loose", 0, 300}, Case{"both", 25, 120}}) {
        SCOPED_TRACE(c.name);
        geometry::Tris t;
        auto add = [&](Vertex a, Vertex p, Vertex q) {
            for (const Vertex& v : {a, p, q}) {
                t.T.push_back(std::uint32_t(t.V.size()));
                t.V.push_back(v);
            }
        };
        auto strip = [&] {
            for (int i = 0; i < c.strip; ++i) {
                const float x = float(i), left = i == 0 ? -0.0f : x;
                add({left, 0, 0}, {x + 1, 0, 0}, {x, 0, 2});
                add({x + 1, 0, 0}, {x + 1, 0, 2}, {x, 0, 2});
            }
        };
        // The strip comes again after the loose triangles: its corners, met before the table
        // widened, are found in the widened one.
        strip();
        for (int i = 0; i < c.loose; ++i) add({float(i), 10, 0}, {float(i), 11, 0}, {float(i) + 0.5f, 10, 3});
        if (c.loose > 0) strip();
        // A triangle above the plane is not cut and gets no corners.
        add({0, 0, 5}, {1, 0, 6}, {0, 1, 6});
        const float z = 1;
        LayerIndex index(t, 0, t.Count() - 1, z);

        // The numbering by hand: positions in order of first appearance, with -0 taken as +0.
        std::map<std::tuple<float, float, float>, std::uint32_t> number;
        std::map<std::uint32_t, std::vector<std::uint32_t>> touching;
        std::vector<std::uint32_t> cut;
        for (std::uint32_t tri = 0; tri < t.Count(); ++tri) {
            if (!CutsTriangle(t, tri, z)) continue;
            cut.push_back(tri);
            for (int k = 0; k < 3; ++k) {
                const Vertex& v = t.Vertex(tri, k);
                auto [it, fresh] = number.try_emplace({v.X + 0.0f, v.Y, v.Z}, std::uint32_t(number.size()));
                ASSERT_EQ(index.Corners(tri)[k], it->second) << "triangle " << tri << " corner " << k;
                if (touching[it->second].empty() || touching[it->second].back() != tri)
                    touching[it->second].push_back(tri);
            }
        }
        ASSERT_EQ(index.Triangles(), cut);
        EXPECT_EQ(index.Length(), std::int64_t(cut.size()));
        EXPECT_FALSE(index.Cut(t.Count() - 1));
        for (const auto& [corner, tris] : touching) {
            std::vector<std::uint32_t> found;
            index.Find(corner, [&](std::uint32_t tri) {
                found.push_back(tri);
                return false;
            });
            EXPECT_EQ(found, tris) << "corner " << corner;
        }
        // The strip's triangles meet: each inner corner is shared by three triangles.
        if (c.strip > 1) {
            const std::uint32_t inner = number[{1.0f, 0.0f, 0.0f}];
            EXPECT_EQ(touching[inner].size(), c.loose > 0 ? 6u : 3u);
        }
    }
}

TEST(CompareTrisDetails, ScoresSlopesAndChanges) {
    geometry::Tris t = geometry::Tris::New();
    // Edge 0-2 is vertical; edge 1-2 runs 5 mm across for 1 mm up: 2.5 per step of 0.5 mm.
    t.InsertTri({0, 0, 0}, {3, 4, 1}, {0, 0, 2});
    t.InsertTri({10, 10, 0}, {11, 10, 1}, {10, 11, 2});
    t.QuickFinalize();
    Slicer s(geometry::TriToMesh(std::move(t)));
    const std::uint32_t slope = s.Mesh().Vertex(0, 1).X == 3 ? 0 : 1, other = 1 - slope;
    EXPECT_EQ(s.CompareTrisDetails(10, 0.5f, {}, {}), 0);
    // (slope sum + 5 per unmatched) · 90 / n + n / (triangles / span) / 10, n = 1.
    EXPECT_NEAR(s.CompareTrisDetails(10, 0.5f, {slope}, {slope}), 2.5f * 90 + 0.5f, 1e-3);
    EXPECT_NEAR(s.CompareTrisDetails(10, 0.5f, {std::min(slope, other)}, {std::max(slope, other)}), 5 * 90 + 0.5f,
                1e-3);
}

TEST(SliceLayer, HeadModelWithOpenEdgesSlicesAtEveryHeight) {
    const auto path = stiltwork::testing::OcctModel("head.stl");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "occt-misc not installed";
    Slicer s(testmesh::ReadBinarySTL(path));
    // Pins the model: the test's expectations hold for this mesh, and a file cut short would be
    // noticed here.
    ASSERT_EQ(s.Mesh().Count(), 117694u);
    const float z0 = s.Mesh().ZMin, z1 = s.Mesh().ZMax;
    std::uint32_t first = 0, last = 0;
    int layers = 0, faulty = 0, empty = 0;
    const float step = (z1 - z0) / 600;
    // Starts half a step up, so that the 600 planes lie in the middle of their layers and none
    // touches the lowest or highest point.
    for (float z = z0 + step / 2; z < z1; z += step, ++layers) {
        std::tie(first, last) = s.AtHeight(z, first, last);
        Collector c;
        // An incomplete layer is only counted and printed, since the model has open edges; what
        // must hold is that no layer comes out empty.
        if (!s.SliceLayer(c, layers + 1, first, last, z)) ++faulty;
        empty += c.loops.empty();
        for (const Drawn& d : c.loops) ASSERT_GE(d.loop.size(), 1u);
    }
    EXPECT_EQ(layers, 600);
    EXPECT_EQ(empty, 0);
    std::printf("head: %d layers, %d faulty\n", layers, faulty);
}

}  // namespace
}  // namespace stiltwork::slicer::slice
