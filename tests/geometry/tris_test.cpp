/*
 * Checks how triangle lists are built, ordered, merged, edited and written to STL and 3MF. V holds
 * the vertices and T three indices per triangle, and much of the rest depends on two rules: a
 * triangle's lowest corner comes first without changing its winding, and triangles are ordered by
 * that corner in steps of a tenth. The sorting tests compare index lists, the merge test uses the
 * separate append and sort calls as its reference, and the writer tests compare bytes or read the
 * file back through lib3mf.
 */
#include <gtest/gtest.h>

#include <Model/COM/NMR_DLLInterfaces.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "core/error.hpp"
#include "geometry/slice_order.hpp"
#include "geometry/tris.hpp"
#include "shapes.hpp"
#include "support/paths.hpp"

namespace stiltwork::geometry {
namespace {

using stiltwork::testing::TempDir;

// One triangle whose corners have the given Z values (X and Y make it non-degenerate).
std::array<Vertex, 3> Corners(float z1, float z2, float z3) {
    return {Vertex{0, 0, z1}, Vertex{1, 0, z2}, Vertex{0, 1, z3}};
}

TEST(Tris, LowestCornerComesFirstAndWindingIsKept) {
    struct Case {
        std::array<float, 3> z;
        std::array<float, 3> addTri, sortVertexes;  // stored Z order
    };
    // Corners only ever rotate, so (5, 1, 3) becomes (1, 3, 5) while (1, 5, 3) stays as it is:
    // swapping its last two corners would turn the facet over.
    const Case cases[] = {
        {{5, 1, 3}, {1, 3, 5}, {1, 3, 5}},
        {{1, 5, 3}, {1, 5, 3}, {1, 5, 3}},
        {{3, 5, 1}, {1, 3, 5}, {1, 3, 5}},
        // Two equal lowest corners: building rotates, SortVertexes leaves it.
        {{2, 2, 3}, {2, 3, 2}, {2, 2, 3}},
    };
    for (const Case& c : cases) {
        auto [p1, p2, p3] = Corners(c.z[0], c.z[1], c.z[2]);
        Vertex normal = Normal(p1, p2, p3);

        Tris built = Tris::New();
        built.InsertTri(p1, p2, p3);
        Tris sorted;
        // The lists are filled directly so that SortVertexes sees the corners as given, without
        // the rotation that InsertTri applies.
        sorted.V = {p1, p2, p3};
        sorted.T = {0, 1, 2};
        sorted.SortVertexes();
        for (const Tris* t : {&built, &sorted}) {
            auto [z1, z2, z3] = t->TriZ(0);
            std::array<float, 3> got{z1, z2, z3};
            EXPECT_EQ(got, t == &built ? c.addTri : c.sortVertexes) << c.z[0] << c.z[1] << c.z[2];
            // Exact comparison is possible because the coordinates are small whole numbers, so the
            // cross product comes out the same from whichever corner it starts.
            EXPECT_EQ(t->Normal(0), normal);
        }
    }
}

TEST(Tris, SortByZOrdersInTenthMillimetreSteps) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> z(-3, 10);
    Tris t = Tris::New();
    for (int i = 0; i < 500; ++i) {
        float base = z(rng);
        t.InsertTri({float(i), 0, base}, {float(i), 1, base + 1}, {float(i) + 1, 0, base + 2});
    }
    std::vector<std::uint32_t> before = t.T;
    t.SortByZ();
    // The conversion truncates toward zero, so heights from just above -0.1 to just below 0.1
    // share step 0 and may appear in either order.
    auto step = [&](std::uint32_t i) { return std::int64_t(t.Vertex(i, 0).Z * 10.0f); };
    for (std::uint32_t i = 1; i < t.Count(); ++i) EXPECT_LE(step(i - 1), step(i)) << i;
    // Whole triples move: the same triangles come out.
    auto triples = [](const std::vector<std::uint32_t>& v) {
        std::vector<std::array<std::uint32_t, 3>> out;
        for (std::size_t i = 0; i < v.size(); i += 3) out.push_back({v[i], v[i + 1], v[i + 2]});
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(triples(before), triples(t.T));
}

TEST(Tris, SortByZSurvivesWildCoordinates) {
    Tris t;
    t.V = {{0, 0, 1e30f}, {0, 0, -5}, {0, 0, NAN}, {0, 0, 0.5f}};
    // Each triangle repeats a single vertex, which makes the resulting order easy to read. The
    // expected order puts the non-number first, then -5, 0.5 and 1e30. 1e30 times ten does not fit
    // a 64-bit integer, so a plain cast to a step number would be undefined here.
    t.T = {0, 0, 0, 3, 3, 3, 2, 2, 2, 1, 1, 1};
    t.SortByZ();
    EXPECT_EQ(t.T, (std::vector<std::uint32_t>{2, 2, 2, 1, 1, 1, 3, 3, 3, 0, 0, 0}));
}

// Merging straight into slice order gives exactly what appending, SortVertexes and SortByZ
// give: the same corners turned the same way, ties in the same order, every part's corners
// moved past the vertices before it (used or not), and SortByZ's own order where it has to
// decide (a non-number, a wild range).
TEST(Tris, MergeInSliceOrderIsAppendingThenSorting) {
    std::mt19937 rng(11);
    // Corners on a 0.05 mm grid (many equal keys), some vertices unused, some shared.
    auto part = [&](int vertices, int triangles) {
        std::uniform_int_distribution<int> step(0, 60), pick(0, vertices - 1);
        Tris t;
        // Two neighbouring grid heights usually share a step of a tenth, such as 0 and 0.05, so
        // ties are frequent and their order gets tested.
        for (int i = 0; i < vertices; ++i) t.V.push_back({float(i), float(i % 7), float(step(rng)) * 0.05f});
        for (int i = 0; i < 3 * triangles; ++i) t.T.push_back(std::uint32_t(pick(rng)));
        return t;
    };
    Tris nan = part(10, 12), wild = part(10, 12);
    nan.V[3].Z = NAN;
    wild.V[4].Z = 1e30f;
    struct Case {
        const char* name;
        std::vector<Tris> parts;
    };
    const std::vector<Case> cases = {
        {"one part", {part(40, 100)}},
        {"three parts, an empty one between", {part(50, 200), part(5, 0), part(30, 150), part(20, 60)}},
        {"a non-number", {part(20, 40), nan}},
        {"a wild range", {part(20, 40), wild}},
        {"no triangles", {part(3, 0)}},
    };
    for (const Case& c : cases) {
        Tris expected;
        std::vector<const Tris*> parts;
        for (const Tris& t : c.parts) {
            // The reference appends the parts in the same order as the pointer list. In the second
            // case the part without triangles still adds its 5 vertices, so the third part's
            // indices move up by 50 + 5 = 55.
            expected.MergeNoSort(t);
            parts.push_back(&t);
        }
        // SortVertexes has to run first, because slice order is read from each triangle's first
        // corner.
        expected.SortVertexes();
        expected.SortByZ();
        Tris got = MergeInSliceOrder(parts);
        EXPECT_EQ(got.T, expected.T) << c.name;
        EXPECT_EQ(got.V.size(), expected.V.size()) << c.name;
        // Comparing bytes lets a non-number match itself, which == on floats would refuse.
        EXPECT_TRUE(std::equal(got.V.begin(), got.V.end(), expected.V.begin(), expected.V.end(),
                               [](Vertex a, Vertex b) { return std::memcmp(&a, &b, sizeof a) == 0; }))
            << c.name;
    }
}

TEST(Tris, DeletingTriangles) {
    Tris t;
    t.V = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    t.T = {0, 1, 2, 1, 2, 0, 2, 1, 0, 1, 3, 2, 3, 3, 1};
    Tris dups = t;
    // Duplicates are found by their set of vertices, whatever the rotation or winding: (1,2,0) and
    // (2,1,0) both go and the first, (0,1,2), stays. The degenerate (3,3,1) is left for
    // DelTrisWithDupVerts.
    dups.DelDupTris();
    EXPECT_EQ(dups.T, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2, 3, 3, 1}));
    Tris degenerate = t;
    degenerate.DelTrisWithDupVerts();
    EXPECT_EQ(degenerate.Count(), 4u);

    t.Del(4);  // the last: only shortens
    EXPECT_EQ(t.T, (std::vector<std::uint32_t>{0, 1, 2, 1, 2, 0, 2, 1, 0, 1, 3, 2}));
    t.Del(9);  // past the end: nothing
    EXPECT_EQ(t.Count(), 4u);
    // Deletion fills the gap with the last triangle, so the ids must descend. Taking 0 before 3 in
    // a list of four would move triangle 3 into slot 0 and leave id 3 past the end.
    const std::uint32_t descending[] = {2, 0};
    t.DelTris(descending);  // 3 moves into 2, then 2 (the old 3) into 0
    EXPECT_EQ(t.T, (std::vector<std::uint32_t>{1, 3, 2, 1, 2, 0}));
}

TEST(Tris, PlaneQueries) {
    Tris t = Tris::New();
    // Heights are 0, 2 and 1. At Z = 0.5 the cut lies a quarter along the first edge, at (0.5, 0),
    // and halfway along p1-p3, at (0, 1). At Z = 1.5 it lies at (1.5, 0) and halfway along p2-p3,
    // at (1, 1).
    t.InsertTri({0, 0, 0}, {2, 0, 2}, {0, 2, 1});
    EXPECT_EQ(t.BiggestZ(0), 2);
    EXPECT_TRUE(t.IsCuttable(0, 0));   // the bottom vertex counts
    EXPECT_FALSE(t.IsCuttable(0, 2));  // the top does not
    EXPECT_FALSE(t.IsCuttable(0, -0.1f));

    // Crossing edges p1-p2 and p1-p3.
    EXPECT_EQ(t.CalculateIntersections(0, 0.5f), (Point{0.5f, 0, 0, 1, 0}));
    // Crossing p1-p2 and p2-p3 (above the middle corner).
    EXPECT_EQ(t.CalculateIntersections(0, 1.5f), (Point{1.5f, 0, 1, 1, 0}));
}

TEST(Tris, EditsAndMerges) {
    Tris a = testing::Cube();
    Tris b = a;
    b.FlipNormals();
    EXPECT_EQ(b.Normal(0), a.Normal(0).Negate());
    b.ModifyZ(2);
    EXPECT_EQ(b.V[0].Z, a.V[0].Z + 2);
    a.MergeNoSort(b);
    EXPECT_EQ(a.Count(), 24u);
    EXPECT_EQ(a.VertexCount(), 16u);
    // Merging appends without welding: index 36 is the first after the cube's 12 * 3, and it moves
    // up by the cube's 8 vertices.
    EXPECT_EQ(a.T[36], b.T[0] + 8);

    // ReImport welds a mesh whose triangles each had their own corners.
    Tris loose;
    // This gives 36 separate vertices, three per triangle, which welding has to bring back to 8.
    for (std::uint32_t i = 0; i < 12; ++i) {
        auto [p1, p2, p3] = testing::Cube().Tri(i);
        loose.V.insert(loose.V.end(), {p1, p2, p3});
        loose.T.insert(loose.T.end(), {3 * i, 3 * i + 1, 3 * i + 2});
    }
    Tris welded;
    welded.ReImport(loose);
    EXPECT_EQ(welded.Count(), 12u);
    EXPECT_EQ(welded.VertexCount(), 8u);
    // The welding map is dropped once the import is done.
    EXPECT_FALSE(welded.Sort.has_value());
}

std::string Float(float f) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &f, 4);
    return s;
}

TEST(StlWriter, BinaryBytes) {
    EXPECT_EQ(Tris::New().AsBinary(), std::string(84, '\0'));

    Tris t = Tris::New();
    t.InsertTri({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
    // Binary STL has an 80-byte header and a 4-byte count, then 50 bytes per triangle: 12 for the
    // normal, 36 for the corners and 2 for attributes. These three corners lie on one line, and
    // the normal's 12 bytes are zero.
    std::string want(80, '\0');
    want += std::string("\x01\0\0\0", 4) + std::string(12, '\0');
    for (float f : {1, 2, 3, 4, 5, 6, 7, 8, 9}) want += Float(f);
    want += std::string(2, '\0');
    EXPECT_EQ(t.AsBinary(), want);
    EXPECT_EQ(t.STLBlob(), want);
    std::ostringstream out;
    t.WriteSTL(out);
    EXPECT_EQ(out.str(), want);

    TempDir dir;
    t.SaveSTL(dir / "a.stl");
    EXPECT_EQ(stiltwork::testing::ReadFile(dir / "a.stl"), want);
}

TEST(StlWriter, PartialFilesFollowTheListedOrder) {
    Mesh cube = testing::Cube();
    TempDir dir;
    // The ids are out of order on purpose, so sorting them before writing would be noticed.
    const std::uint32_t ids[] = {5, 1};
    cube.SavePartialSTL(dir / "part.stl", ids);
    std::string bytes = stiltwork::testing::ReadFile(dir / "part.stl");
    ASSERT_EQ(bytes.size(), 84u + 2 * 50);
    EXPECT_EQ(bytes[80], 2);
    std::string all = cube.AsBinary();
    // Triangle n starts at 84 + 50 * n in the full output, so the first partial record must equal
    // the bytes at 334.
    EXPECT_EQ(bytes.substr(84, 50), all.substr(84 + 5 * 50, 50));
    EXPECT_EQ(bytes.substr(134, 50), all.substr(84 + 1 * 50, 50));

    try {
        // The parent directory does not exist, so opening the file fails. The check covers only
        // the start of the message, as the rest depends on the path and system.
        cube.SavePartialSTL(dir / "missing" / "part.stl", ids);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot open the file open ", 0), 0u) << e.what();
    }
}

TEST(ThreeMfWriter, ReadableByLib3mf) {
    Mesh cube = testing::Cube({0, 0, 0}, {2, 3, 4});
    TempDir dir;
    std::string path = (dir / "cube.3mf").string();
    cube.Save3MF(path);

    NMR::PLib3MFModel* model = nullptr;
    NMR::PLib3MFModelReader* reader = nullptr;
    NMR::PLib3MFModelResourceIterator* it = nullptr;
    NMR::PLib3MFModelResource* resource = nullptr;
    ASSERT_EQ(NMR::lib3mf_createmodel(&model), LIB3MF_OK);
    ASSERT_EQ(NMR::lib3mf_model_queryreader(model, "3mf", &reader), LIB3MF_OK);
    ASSERT_EQ(NMR::lib3mf_reader_readfromfileutf8(reader, path.c_str()), LIB3MF_OK);
    ASSERT_EQ(NMR::lib3mf_model_getmeshobjects(model, &it), LIB3MF_OK);
    BOOL more = false;
    ASSERT_EQ(NMR::lib3mf_resourceiterator_movenext(it, &more), LIB3MF_OK);
    ASSERT_TRUE(more);
    ASSERT_EQ(NMR::lib3mf_resourceiterator_getcurrent(it, &resource), LIB3MF_OK);
    DWORD vertices = 0, triangles = 0;
    NMR::lib3mf_meshobject_getvertexcount(resource, &vertices);
    NMR::lib3mf_meshobject_gettrianglecount(resource, &triangles);
    EXPECT_EQ(vertices, 8u);
    ASSERT_EQ(triangles, 12u);
    std::vector<NMR::MODELMESHVERTEX> v(vertices);
    std::vector<NMR::MODELMESHTRIANGLE> t(triangles);
    NMR::lib3mf_meshobject_getvertices(resource, v.data(), vertices, nullptr);
    NMR::lib3mf_meshobject_gettriangleindices(resource, t.data(), triangles, nullptr);
    for (std::uint32_t i = 0; i < triangles; ++i) {
        for (int k = 0; k < 3; ++k) {
            const float* p = v[t[i].m_nIndices[k]].m_fPosition;
            // Comparing positions rather than indices lets the vertices be numbered differently,
            // but triangles and corners must keep their order. The coordinates are small whole
            // numbers, so they survive being stored as text exactly.
            EXPECT_EQ((Vertex{p[0], p[1], p[2]}), cube.Vertex(i, k)) << i << " " << k;
        }
    }
    NMR::PLib3MFModelBuildItemIterator* items = nullptr;
    ASSERT_EQ(NMR::lib3mf_model_getbuilditems(model, &items), LIB3MF_OK);
    // The flag is still true from the resource iterator, so it is cleared before it can vouch for
    // the build item.
    more = false;
    NMR::lib3mf_builditemiterator_movenext(items, &more);
    EXPECT_TRUE(more);
    // The iterators, the mesh object and the reader came from the model, so the model is released
    // last.
    for (NMR::PLib3MFBase* h : {static_cast<NMR::PLib3MFBase*>(items), resource, it, reader, model}) {
        NMR::lib3mf_release(h);
    }
}

}  // namespace
}  // namespace stiltwork::geometry
