/*
 * Feeds STL bytes, most of them built in memory, to the parser and checks the finished mesh:
 * triangle count, welded vertices, bounds and corner order. Damaged input must give an empty mesh,
 * with the reason expected either in the mesh's Problem text or in the log, which is why tests
 * that search the log reset it first. The last tests read files from disk, and LoadType turns an
 * empty mesh into an Error that carries the Problem text.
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

// The size is passed apart from the bytes, so a test can announce 0, meaning unknown, while the
// source still delivers everything.
stl::STL ParseBytes(const std::string& bytes, std::int64_t size) {
    BufferedReader r(MemorySource(bytes));
    return stl::Parse(r, size, "model.stl");
}
stl::STL ParseBytes(const std::string& bytes) { return ParseBytes(bytes, std::int64_t(bytes.size())); }

// Ties pass: a triangle fails only if its second or third corner lies strictly below the first.
bool LowestCornerFirst(const geometry::Tris& t) {
    for (std::uint32_t i = 0; i < t.Count(); ++i) {
        auto [z1, z2, z3] = t.TriZ(i);
        if (z1 > z2 || z1 > z3) return false;
    }
    return true;
}

// Facets far from the origin in -X: every float has its sign bit set, so its top byte is >0x7F.
std::vector<Facet> Negative(int n) {
    std::vector<Facet> out;
    // Facet i has its second corner at x = -2 - i, which is the first corner of facet i + 1, so
    // neighbours touch but no two facets are equal.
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
    // As floats, 2 and 3 are 0x40000000 and 0x40400000, and the count 40 is 0x28, so the 0xFF in
    // the header is the only high byte in these 2084 bytes.
    std::string earlyHigh = BinarySTL(small, "solid header \xFF");
    // 900 bytes, "solid" first, every byte below 0x80: taken for ASCII, which finds nothing.
    std::string lowBinary = BinarySTL(std::vector<Facet>(16, Facet{{{2, 2, 2}, {3, 2, 2}, {3, 3, 2}}}), "solid x");
    // Sixteen facets need 84 + 800 = 884 bytes. Padding to 900 breaks the match between size and
    // count, so the size cannot mark the file as binary.
    lowBinary.resize(900, '\0');
    std::vector<Facet> two = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}};
    std::string ascii900 = AsciiSTL(two, "pad");
    // Index 9 is the end of "solid pad", so the padding lengthens the first line and leaves the
    // facets alone. The text must be shorter than 900 bytes, or the unsigned subtraction would
    // wrap.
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
        // The size fits the count: binary, whatever the header and the bytes say.
        {"binary with a high byte only before index 1000", earlyHigh, -1, 40},
        {"solid-header cube, every byte below 0x80", BinarySTL(Cube(10), "solid cube"), -1, 12},
        // Its size fits no count and its bytes are low: text, which finds nothing.
        {"900-byte binary below 0x80", lowBinary, -1, 0},
        // Size unknown: the bytes still decide.
        {"binary with high bytes, size unknown", BinarySTL(Negative(30), "solid binary"), 0, 30},
        {"ascii, size unknown", asciiCube, 0, 12},
    };
    for (const auto& c : cases) {
        // Only a negative size is replaced by the byte count; 0 goes through and tells the parser
        // that the size is unknown.
        auto mesh = ParseBytes(c.bytes, c.size < 0 ? std::int64_t(c.bytes.size()) : c.size);
        EXPECT_EQ(mesh.Count(), c.triangles) << c.what;
        EXPECT_EQ(mesh.Sort.has_value(), false) << c.what;  // finalized
    }
}

TEST(StlBinary, CubeIsWeldedOrderedAndBounded) {
    auto mesh = ParseBytes(BinarySTL(Cube(2)));
    EXPECT_EQ(mesh.Count(), 12u);
    // The 12 facets list 36 corners, but a cube has only 8 distinct positions.
    EXPECT_EQ(mesh.VertexCount(), 8u);
    EXPECT_TRUE(LowestCornerFirst(mesh));
    EXPECT_EQ(mesh.Bounds(), geometry::Boundaries(0, 2, 0, 2, 0, 2));

    // The two triangles share the edge from (1, 0, 0) to (0, 1, 0), so six corners weld to four in
    // either format.
    std::vector<Facet> two = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}};
    EXPECT_EQ(ParseBytes(BinarySTL(two)).VertexCount(), 4u);
    EXPECT_EQ(ParseBytes(AsciiSTL(two)).VertexCount(), 4u);
}

TEST(StlBinary, NonFiniteCoordinatesAreRefused) {
    float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // NaN and the infinities are tried separately because they behave differently in comparisons:
    // a plain range check that catches infinity can let NaN through.
    for (float bad : {nan, inf, -inf}) {
        std::vector<Facet> facets = Cube();
        // This is the z of the second corner of facet index 4; the message counts from one and
        // says triangle 5.
        facets[4][1][2] = bad;
        auto mesh = ParseBytes(BinarySTL(facets));
        // One bad corner discards the whole mesh, including the good facets read before it.
        EXPECT_TRUE(mesh.IsEmpty()) << bad;
        EXPECT_EQ(mesh.VertexCount(), 0u) << bad;
        EXPECT_EQ(mesh.Problem, "triangle 5 has a corner that is not a finite number (the file is damaged)") << bad;
    }
}

TEST(StlBinary, SizeMustMatchTheCount) {
    std::vector<Facet> two = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}};
    std::string bytes = BinarySTL(two);
    // 84 bytes of header and count plus two records of 50.
    ASSERT_EQ(bytes.size(), 184u);
    EXPECT_EQ(ParseBytes(bytes).Count(), 2u);

    log::ResetForTests();
    // A single extra byte is enough for refusal when the size is known.
    std::string longer = bytes + "x";
    auto mesh = ParseBytes(longer);
    EXPECT_TRUE(mesh.IsEmpty());
    EXPECT_NE(log::Display().find("model.stl file size expected to be 184 but it is 185"), std::string::npos)
        << log::Display();
}

TEST(StlBinary, AnnouncedCountsAreNeverTrustedBeyondTheBytes) {
    // Three facets take 234 bytes; with 850 more the first case reaches 1084. When the size is
    // unknown the count is only an upper limit: reading stops where the bytes end and keeps the
    // complete triangles, so 214 bytes give two.
    std::vector<Facet> three = Negative(3);
    struct Case {
        const char* what;
        std::string bytes;
        std::int64_t size;
        std::uint32_t triangles;
        // Null means that the log is not checked for this case.
        const char* logged;
    } cases[] = {
        {"a billion announced, 1 KB given, size known", BinarySTL(three, "", 1'000'000'000) + std::string(850, '\0'),
         -1, 0, "file size expected to be 50000000084 but it is 1084"},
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
        // Room for at most 20000 triangles at three entries each. Reserving for the announced
        // billion would ask for three billion entries before a single facet had been read.
        EXPECT_LE(mesh.T.capacity(), 3u * 20000u) << c.what;
        EXPECT_LE(mesh.V.capacity(), 3u * 20000u) << c.what;
        if (c.logged) {
            EXPECT_NE(log::Display().find(c.logged), std::string::npos) << c.what << "\n" << log::Display();
        }
    }
}

TEST(StlBinary, ReadsAcrossBlockBoundaries) {
    std::vector<Facet> many;
    // Facet i lies in the plane x = i, so no two facets share a corner and the vertex count must
    // be exactly three times the triangle count.
    for (int i = 0; i < 20001; ++i) many.push_back({{{float(i), 0, 0}, {float(i), 1, 0}, {float(i), 0, 1}}});
    std::string bytes = BinarySTL(many);
    // Runs once with the true size and once with it unknown, since the end of the data is then
    // found differently.
    for (std::int64_t size : {std::int64_t(bytes.size()), std::int64_t(0)}) {
        auto mesh = ParseBytes(bytes, size);
        ASSERT_EQ(mesh.Count(), 20001u);
        EXPECT_EQ(mesh.VertexCount(), 3u * 20001u);
        // All corners of the last facet have x = 20000, whatever their order. A byte lost or read
        // twice at a block boundary would shift the records after it and spoil this value.
        auto [a, b, c] = mesh.Tri(20000);
        EXPECT_EQ(a.X, 20000.f);
        EXPECT_EQ(b.X, 20000.f);
        EXPECT_EQ(mesh.XMax, 20000.f);
    }
}

TEST(StlAscii, LoopsAndLines) {
    // The first loop has four corners, and the second contains an upper-case VERTEX line whose 9s
    // would show up in the bounds if it were read.
    std::string text =
        "solid s\n"
        "facet normal 0 0 0\n outer loop\n"
        "  vertex 0 0 0\n  vertex 1 0 0\n  vertex 1 1 0\n  vertex 0 1 0\n"
        " endloop\nendfacet\n"
        "facet normal 0 0 0\n outer loop\n"
        "  vertex 5 5 -1\n  vertex 6 5 5\n  vertex 6 6 5\n"
        "  VERTEX 9 9 9\n"  // not a keyword: ignored
        " endloop\nendfacet\n"
        "endsolid s";  // no last line feed
    auto mesh = ParseBytes(text);
    EXPECT_EQ(mesh.Problem, "");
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
    EXPECT_EQ(corners(2), (C{{5, 5, -1}, {6, 5, 5}, {6, 6, 5}}));
    // The square's two triangles share its four corners; the separate triangle adds three.
    EXPECT_EQ(mesh.VertexCount(), 4u + 3u);
    // 6 and not 9: the ignored line must not widen the bounds either.
    EXPECT_EQ(mesh.XMax, 6.f);
    EXPECT_EQ(mesh.ZMin, -1.f);
}

TEST(StlAscii, DamagedFilesAreRefusedWithTheLine) {
    const std::string facet =
        "facet normal 0 0 0\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 1 1 0\n"
        " endloop\nendfacet\n";
    const std::string good = "solid s\n" + facet + facet + "endsolid s\n";
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string out = good;
        // rfind picks the last match, so the damage lands in the second facet and the first stays
        // valid. The text searched for must occur in the good model, or replace throws.
        out.replace(out.rfind(from), from.size(), to);
        return out;
    };
    // The number 1e39 fits a double but exceeds the largest float, about 3.4e38, so it must be
    // refused like a written infinity.
    struct Case {
        const char* what;
        std::string text;
        const char* problem;
    } cases[] = {
        {"cut before endloop", good.substr(0, good.rfind(" endloop")),
         "line 13: the file ends inside a facet (it was probably cut short)"},
        {"cut before endfacet", good.substr(0, good.rfind("endfacet")),
         "line 14: the file ends inside a facet (it was probably cut short)"},
        {"a vertex with two numbers", replaced("vertex 1 1 0", "vertex 1 1"),
         "line 13: a vertex needs three numbers (x y z), this one has 2"},
        {"a vertex with a word", replaced("vertex 1 1 0", "vertex 1 x 0"), "line 13: \"x\" is not a finite number"},
        {"nan", replaced("vertex 1 1 0", "vertex nan 1 0"), "line 13: \"nan\" is not a finite number"},
        {"infinity", replaced("vertex 1 1 0", "vertex 1 inf 0"), "line 13: \"inf\" is not a finite number"},
        {"past float32", replaced("vertex 1 1 0", "vertex 1 1 1e39"), "line 13: \"1e39\" is not a finite number"},
        {"two corners", replaced("  vertex 1 1 0\n", ""),
         "line 13: the loop ends after 2 corners, a facet needs three"},
        {"endloop missing", replaced(" endloop\n", ""),
         "line 14: the facet ends inside its loop (its \"endloop\" is missing)"},
        {"vertex outside a loop", replaced(" outer loop\n", ""), "line 10: a vertex stands outside any \"outer loop\""},
        {"endsolid inside a facet", replaced("endfacet\n", ""), "line 15: the model ends inside a facet"},
    };
    for (const auto& c : cases) {
        auto mesh = ParseBytes(c.text);
        EXPECT_EQ(mesh.Problem, c.problem) << c.what;
        // The intact first facet is dropped as well: a damaged file never yields part of a model.
        EXPECT_TRUE(mesh.IsEmpty()) << c.what;
        EXPECT_EQ(mesh.VertexCount(), 0u) << c.what;
    }
    // The unedited text parses, so the refusals above come from the edits alone.
    EXPECT_EQ(ParseBytes(good).Count(), 2u);
}

TEST(StlFile, HeadModelHasAllItsFacets) {
    Reader reader = FileReader(OcctModel("head.stl").string());
    // Equals 84 + 50 * 117694, in agreement with the triangle count checked below.
    EXPECT_EQ(reader.FileSize, 5884784);
    auto mesh = stl::Parse(reader);
    EXPECT_EQ(mesh.Count(), 117694u);
    EXPECT_TRUE(LowestCornerFirst(mesh));
    // Without welding there would be three vertices per triangle, 353082 in all.
    EXPECT_LT(mesh.VertexCount(), 117694u);
    EXPECT_EQ(mesh.FilePath(), OcctModel("head.stl").string());
}

TEST(LoadType, DispatchesOnTheExactKind) {
    TempDir dir;
    WriteFile(dir / "cube.stl", BinarySTL(Cube()));
    EXPECT_EQ(LoadType((dir / "cube.stl").string(), "stl").Count(), 12u);

    // Returns the text of the Error that the call throws, or "no error", so a call that wrongly
    // succeeds shows up as a readable mismatch.
    auto message = [](auto&& call) {
        try {
            call();
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The file is a valid cube, so only the kind can be at fault: "STL" does not match "stl", and
    // the message repeats the kind as given.
    EXPECT_EQ(message([&] { LoadType((dir / "cube.stl").string(), "STL"); }), "empty STL mesh structure");
    EXPECT_EQ(message([&] { LoadType((dir / "cube.stl").string(), "obj"); }), "empty obj mesh structure");
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves the rest open.
    EXPECT_EQ(message([&] {
                  LoadType((dir / "none.stl").string(), "stl");
              }).rfind("error reading file: error opening file for reader", 0),
              0u);
    // A file the reader refuses says why.
    WriteFile(dir / "cut.stl", "solid s\nfacet normal 0 0 1\n outer loop\n  vertex 0 0 0\n");
    // The text stops after its fourth line, inside the loop, and the parser's Problem follows the
    // general message after a colon.
    EXPECT_EQ(message([&] { LoadType((dir / "cut.stl").string(), "stl"); }),
              "empty stl mesh structure: line 4: the file ends inside a facet (it was probably cut short)");
}

}  // namespace
}  // namespace stiltwork::io
