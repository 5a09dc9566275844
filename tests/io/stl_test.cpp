/*
 * Exercises the STL reader on byte strings built in memory and on one large model file. The reader
 * first decides between ASCII and binary, then collects triangles into a welded mesh with the
 * lowest corner of each triangle first, and finalizes it. A size passed next to the bytes is
 * checked against the triangle count in binary data, and 0 means the size is unknown. Refused
 * binary data is expected to give an empty mesh and, in several cases, a log message, whereas
 * LoadType turns an empty mesh into an Error.
 */
#include "io/stl.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <tuple>

#include "core/error.hpp"
#include "core/log.hpp"
#include "io/load_type.hpp"
#include "model_bytes.hpp"
#include "support/paths.hpp"

namespace stiltwork::io {
namespace {

using namespace stiltwork::testing;

stl::STL ParseBytes(const std::string& bytes, std::int64_t size) {
    BufferedReader r(MemorySource(bytes));
    return stl::Parse(r, size, "model.stl");
}
stl::STL ParseBytes(const std::string& bytes) { return ParseBytes(bytes, std::int64_t(bytes.size())); }

// Corners level with the first are accepted; only one strictly below it breaks the rule.
bool LowestCornerFirst(const geometry::Tris& t) {
    for (std::uint32_t i = 0; i < t.Count(); ++i) {
        auto [z1, z2, z3] = t.TriZ(i);
        if (z1 > z2 || z1 > z3) return false;
    }
    return true;
}

// Facets far from the origin in -X: every float has its sign bit set, so its top byte is >0x7F.
std::vector<Facet> Negative(int n) {
    // Each facet moves one unit further along -X, so facet 0 starts at x = -1 and facet 29 at x =
    // -30.
    std::vector<Facet> out;
    for (int i = 0; i < n; ++i) out.push_back({{{-1.f - i, -2, -3}, {-2.f - i, -2, -3}, {-2.f - i, -3, -3}}});
    return out;
}

TEST(StlKind, DetectionLooksAtOneBufferAfterThePrefix) {
    std::string asciiCube = AsciiSTL(Cube());
    // An ASCII model whose UTF-8 name sits past the 4096-byte window still reads as ASCII.
    std::string lateUtf8 = AsciiSTL(Cube(), "model") + std::string(5000, ' ') + "\nsolid caf\xC3\xA9\n";
    // A binary file with "solid" at the front and a high byte only in the first 1000 bytes after
    // the prefix, in a file longer than that: the byte is not examined.
    std::vector<Facet> small(40, Facet{{{2, 2, 2}, {3, 2, 2}, {3, 3, 2}}});
    // The 0xFF sits at index 13 of the header. The coordinates 2 and 3 have bytes of at most 0x40,
    // so no other byte hints at binary, and the file is read as ASCII with no triangles.
    std::string earlyHigh = BinarySTL(small, "solid header \xFF");
    // 900 bytes, "solid" first, every byte below 0x80: taken for ASCII, which finds nothing.
    std::string lowBinary = BinarySTL(std::vector<Facet>(16, Facet{{{2, 2, 2}, {3, 2, 2}, {3, 3, 2}}}), "solid x");
    // Sixteen facets take 84 + 16 * 50 = 884 bytes, so this only adds zeros to reach 900.
    lowBinary.resize(900, '\0');
    std::vector<Facet> two = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}};
    std::string ascii900 = AsciiSTL(two, "pad");
    // Index 9 is just after "solid pad", so the spaces lengthen the name line and leave the facets
    // untouched.
    ascii900.insert(9, 900 - ascii900.size(), ' ');

    struct Case {
        const char* what;
        std::string bytes;
        std::int64_t size;  // -1: the byte count
        std::uint32_t triangles;
    } cases[] = {
        {"binary, solid header, high bytes after index 1000", BinarySTL(Negative(30), "solid binary"), -1, 30},
        {"binary, plain header", BinarySTL(Cube()), -1, 12},
        {"binary, upper-case SOLID header", BinarySTL(Cube(), "SOLID"), -1, 12},
        {"ascii cube", asciiCube, -1, 12},
        {"900-byte ascii", ascii900, -1, 2},
        {"ascii with high bytes past the window", lateUtf8, -1, 12},
        {"binary with a high byte only before index 1000", earlyHigh, -1, 0},
        {"900-byte binary below 0x80", lowBinary, -1, 0},
        {"ascii, size unknown", asciiCube, 0, 12},
    };
    for (const auto& c : cases) {
        // A negative size in the table stands for the true length; 0 is passed on as it is, to
        // mean unknown.
        auto mesh = ParseBytes(c.bytes, c.size < 0 ? std::int64_t(c.bytes.size()) : c.size);
        EXPECT_EQ(mesh.Count(), c.triangles) << c.what;
        EXPECT_EQ(mesh.Sort.has_value(), false) << c.what;  // finalized
    }
}

TEST(StlBinary, CubeIsWeldedOrderedAndBounded) {
    auto mesh = ParseBytes(BinarySTL(Cube(2)));
    EXPECT_EQ(mesh.Count(), 12u);
    // The 36 corners of 12 facets fall on 8 distinct points.
    EXPECT_EQ(mesh.VertexCount(), 8u);
    EXPECT_TRUE(LowestCornerFirst(mesh));
    EXPECT_EQ(mesh.Bounds(), geometry::Boundaries(0, 2, 0, 2, 0, 2));

    std::vector<Facet> two = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}};
    // Two triangles sharing an edge have six corners and four points, and both formats must weld
    // them alike.
    EXPECT_EQ(ParseBytes(BinarySTL(two)).VertexCount(), 4u);
    EXPECT_EQ(ParseBytes(AsciiSTL(two)).VertexCount(), 4u);
}

TEST(StlBinary, NonFiniteCoordinatesReadAsZero) {
    float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    auto mesh = ParseBytes(BinarySTL({{{{nan, 1, 2}, {3, -inf, 4}, {5, 6, inf}}}}));
    ASSERT_EQ(mesh.Count(), 1u);
    EXPECT_EQ(mesh.Bounds(), geometry::Boundaries(0, 5, 0, 6, 0, 4));
    // The corners become (0, 1, 2), (3, 0, 4) and (5, 6, 0). The last is the lowest and moves to
    // the front, and the others follow in cyclic order, which keeps the winding.
    EXPECT_EQ(mesh.Tri(0), std::make_tuple(geometry::Vertex{5, 6, 0}, geometry::Vertex{0, 1, 2}, geometry::Vertex{3, 0, 4}));
}

TEST(StlBinary, SizeMustMatchTheCount) {
    std::vector<Facet> two = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}};
    std::string bytes = BinarySTL(two);
    // 84 bytes of header and count, plus two records of 50.
    ASSERT_EQ(bytes.size(), 184u);
    EXPECT_EQ(ParseBytes(bytes).Count(), 2u);

    log::ResetForTests();
    std::string longer = bytes + "x";
    auto mesh = ParseBytes(longer);
    // A single extra byte is enough to refuse the model, and it does so with a message and an
    // empty mesh rather than an exception.
    EXPECT_TRUE(mesh.IsEmpty());
    EXPECT_NE(log::Display().find("model.stl file size expected to be 184 but it is 185"), std::string::npos)
        << log::Display();
}

TEST(StlBinary, AnnouncedCountsAreNeverTrustedBeyondTheBytes) {
    std::vector<Facet> three = Negative(3);
    // With a known size, a count that does not fit is refused outright. With an unknown size, the
    // reader keeps the whole triangles it finds, so the file that ends 30 bytes into its third
    // record yields two. A count of a billion is still accepted, while one more is not.
    struct Case {
        const char* what;
        std::string bytes;
        std::int64_t size;
        std::uint32_t triangles;
        const char* logged;
    } cases[] = {
        {"a billion announced, 1 KB given, size known", BinarySTL(three, "", 1'000'000'000) + std::string(850, '\0'), -1, 0,
         "file size expected to be 50000000084 but it is 1084"},
        // 84 + 50 * 85899365 is 1038 once wrapped to 32 bits: the size must be compared whole.
        {"a count whose 32-bit size wraps onto the real size", BinarySTL(Negative(19), "", 85899365) + "1234", -1, 0,
         "file size expected to be 4294968334 but it is 1038"},
        {"a billion announced, size unknown", BinarySTL(three, "", 1'000'000'000), 0, 3, nullptr},
        {"over a billion", BinarySTL(three, "", 1'000'000'001), 0, 0, "Too many triangles"},
        {"empty source, size unknown", "", 0, 0, nullptr},
        {"header only, size unknown", std::string(80, 'h'), 0, 0, nullptr},
        {"ends inside the third triangle, size unknown", BinarySTL(three).substr(0, 84 + 50 * 2 + 30), 0, 2, nullptr},
    };
    for (const auto& c : cases) {
        log::ResetForTests();
        auto mesh = ParseBytes(c.bytes, c.size < 0 ? std::int64_t(c.bytes.size()) : c.size);
        EXPECT_EQ(mesh.Count(), c.triangles) << c.what;
        // Memory has to follow the bytes that arrive: room for a billion triangles would need
        // three billion indices, but at most 60000 are allowed here.
        EXPECT_LE(mesh.T.capacity(), 3u * 20000u) << c.what;
        EXPECT_LE(mesh.V.capacity(), 3u * 20000u) << c.what;
        if (c.logged) {
            EXPECT_NE(log::Display().find(c.logged), std::string::npos) << c.what << "\n" << log::Display();
        }
    }
}

TEST(StlBinary, ReadsAcrossBlockBoundaries) {
    std::vector<Facet> many;
    // Facet i lies in the plane x = i, so no two facets share a vertex and a block read twice or
    // skipped would show in the counts.
    for (int i = 0; i < 20001; ++i) many.push_back({{{float(i), 0, 0}, {float(i), 1, 0}, {float(i), 0, 1}}});
    std::string bytes = BinarySTL(many);
    // The same bytes are read once with their true size and once with 0, so both ways of sizing
    // the read cross the boundary.
    for (std::int64_t size : {std::int64_t(bytes.size()), std::int64_t(0)}) {
        auto mesh = ParseBytes(bytes, size);
        ASSERT_EQ(mesh.Count(), 20001u);
        EXPECT_EQ(mesh.VertexCount(), 3u * 20001u);
        auto [a, b, c] = mesh.Tri(20000);
        EXPECT_EQ(a.X, 20000.f);
        EXPECT_EQ(b.X, 20000.f);
        EXPECT_EQ(mesh.XMax, 20000.f);
    }
}

TEST(StlAscii, LoopsAndLines) {
    // The first loop has four corners, and the second mixes in an upper-case keyword and a line
    // with two numbers, both of which are ignored. The third never closes, so it adds no triangle.
    std::string text =
        "solid s\n"
        "facet normal 0 0 0\n outer loop\n"
        "  vertex 0 0 0\n  vertex 1 0 0\n  vertex 1 1 0\n  vertex 0 1 0\n"
        " endloop\nendfacet\n"
        "facet normal 0 0 0\n outer loop\n"
        "  vertex 5 5 x\n  vertex 6 5 5\n  vertex 6 6 5\n"
        "  VERTEX 9 9 9\n  vertex 9 9\n"
        " endloop\nendfacet\n"
        "facet normal 0 0 0\n outer loop\n  vertex 7 7 7\n  vertex 8 7 7\n  vertex 8 8 7";  // no last line feed
    auto mesh = ParseBytes(text);
    ASSERT_EQ(mesh.Count(), 3u);
    // The four-corner loop adds (1, 2, 3) and (1, 2, 4): both share the first two corners.
    auto corners = [&](std::uint32_t i) {
        auto [a, b, c] = mesh.Tri(i);
        std::set<std::tuple<float, float, float>> out;
        for (auto v : {a, b, c}) out.insert({v.X, v.Y, v.Z});
        return out;
    };
    using C = std::set<std::tuple<float, float, float>>;
    EXPECT_EQ(corners(0), (C{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
    EXPECT_EQ(corners(1), (C{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    // Four corners come from the square and three from the second loop; those of the unfinished
    // loop never become vertices.
    EXPECT_EQ(mesh.VertexCount(), 4u + 3u);
    auto [p1, p2, p3] = mesh.Tri(2);
    EXPECT_EQ(p1.Z, 0.f);  // "x" counts as 0 and becomes the lowest corner
    EXPECT_EQ(p1.X, 5.f);
    // Bounds take every vertex line read; the last line has no line feed and is dropped.
    EXPECT_EQ(mesh.XMax, 8.f);
    // The 8 in XMax comes from (8, 7, 7) in the unfinished loop, while YMax stays at 7 because the
    // dropped line held the only y of 8.
    EXPECT_EQ(mesh.YMax, 7.f);
}

TEST(StlFile, HeadModelHasAllItsFacets) {
    Reader reader = FileReader(OcctModel("head.stl").string());
    // 84 + 50 * 117694 = 5884784, so the size agrees with the count checked below.
    EXPECT_EQ(reader.FileSize, 5884784);
    auto mesh = stl::Parse(reader);
    EXPECT_EQ(mesh.Count(), 117694u);
    EXPECT_TRUE(LowestCornerFirst(mesh));
    // Without welding there would be three vertices per facet, 353082 in all; fewer vertices than
    // facets shows that neighbours share them.
    EXPECT_LT(mesh.VertexCount(), 117694u);
    EXPECT_EQ(mesh.FilePath(), OcctModel("head.stl").string());
}

TEST(LoadType, DispatchesOnTheExactKind) {
    TempDir dir;
    WriteFile(dir / "cube.stl", BinarySTL(Cube()));
    EXPECT_EQ(LoadType((dir / "cube.stl").string(), "stl").Count(), 12u);

    // Runs the call and returns the error text, or "no error" if nothing was thrown, so that a
    // missing exception fails as a plain string mismatch.
    auto message = [](auto&& call) {
        try {
            call();
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The kind is matched with its case, so "STL" selects no reader and ends as an empty mesh.
    EXPECT_EQ(message([&] { LoadType((dir / "cube.stl").string(), "STL"); }), "empty STL mesh structure");
    // Read as OBJ, the binary cube holds no usable face line, and the error names the kind that
    // was asked for.
    EXPECT_EQ(message([&] { LoadType((dir / "cube.stl").string(), "obj"); }), "empty obj mesh structure");
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves the rest open.
    EXPECT_EQ(message([&] { LoadType((dir / "none.stl").string(), "stl"); }).rfind("error reading file: error opening file for reader", 0), 0u);
}

}  // namespace
}  // namespace stiltwork::io
