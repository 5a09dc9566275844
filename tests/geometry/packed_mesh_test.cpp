/*
 * Checks the packed mesh format, raw and compressed, and the DEFLATE helpers below it. A mesh is
 * written as an index block and then a vertex block, each preceded by its length in four bytes;
 * the tests build such bytes by hand with U32, Floats and Raw and compare them with the writer's
 * output or feed them to the parsers. Malformed input goes through Message, which turns a thrown
 * Error into text that can be searched. Every refusal table follows a check that its well-formed
 * counterpart parses, so a refusal can be put down to the one defect in the case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/compress.hpp"
#include "core/error.hpp"
#include "geometry/mesh.hpp"
#include "geometry/packed_mesh.hpp"
#include "shapes.hpp"
#include "support/paths.hpp"

namespace stiltwork::geometry {
namespace {

using stiltwork::testing::TempDir;

// Copies the value in the host's byte order, which matches the low-byte-first lengths in the
// format on a little-endian machine.
std::string U32(std::uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

std::string Floats(std::initializer_list<float> fs) {
    std::string s;
    for (float f : fs) {
        char b[4];
        std::memcpy(b, &f, 4);
        s.append(b, 4);
    }
    return s;
}

// A raw packed mesh from explicit blocks.
std::string Raw(const std::string& index, const std::string& vertex) {
    return U32(std::uint32_t(index.size())) + index + U32(std::uint32_t(vertex.size())) + vertex;
}

// Returning "no error" instead of failing here lets the caller's comparison fail with the case
// name beside it. Exceptions that are not an Error pass through and fail the test.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(PackedMesh, OneTriangleLayout) {
    Tris t = Tris::New();
    // One triangle takes 4 + 12 bytes for the indices and 4 + 36 for the vertices, 56 in all. An
    // empty mesh is just the two zero lengths.
    t.InsertTri({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
    std::string bytes = t.RawReader().Bytes();
    ASSERT_EQ(bytes.size(), 56u);
    EXPECT_EQ(bytes, std::string("\x0C\0\0\0", 4) + U32(0) + U32(1) + U32(2) + std::string("\x24\0\0\0", 4) +
                         Floats({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Tris::New().RawReader().Bytes(), std::string(8, '\0'));
    // The moved-from call comes last because t may have given up its lists to the reader.
    EXPECT_EQ(std::move(t).RawReader().Bytes(), bytes);
}

TEST(PackedMesh, ReaderStreamsInPieces) {
    Mesh cube = testing::Cube();
    PackedReader r = cube.RawReader();
    std::string whole = r.Bytes();
    ASSERT_EQ(r.Size(), whole.size());
    std::string streamed;
    EXPECT_TRUE(r.WriteTo([&](const char* d, std::size_t n) {
        streamed.append(d, n);
        return true;
    }));
    EXPECT_EQ(streamed, whole);
    // Chunks that straddle the block borders.
    std::string chunked;
    char buf[7];
    // The next offset is the number of bytes gathered so far, and a return of 0 marks the end.
    // With 144 index bytes the vertex length sits at 148 to 151, so the 7-byte read at 147 takes
    // the last index byte, the whole length and the first two vertex bytes.
    for (std::size_t n; (n = r.ReadAt(chunked.size(), buf, sizeof buf)) > 0;) chunked.append(buf, n);
    EXPECT_EQ(chunked, whole);
    // A callback that returns false stops the transfer, and WriteTo passes the failure on.
    EXPECT_FALSE(r.WriteTo([](const char*, std::size_t) { return false; }));
}

TEST(PackedMesh, ParsingNormalisesOrder) {
    // Triangles listed top-down, with their lowest corner last.
    Tris t;
    for (int i = 0; i < 50; ++i) {
        float z = 10 - 0.2f * float(i);
        std::uint32_t b = std::uint32_t(t.V.size());
        // Filling V and T directly avoids InsertTri, which would already put the lowest corner
        // first and leave the parser nothing to do.
        t.V.insert(t.V.end(), {{0, 0, z + 1}, {1, 0, z + 2}, {0, 1, z}});
        t.T.insert(t.T.end(), {b, b + 1, b + 2});
    }
    Mesh m = ParseMesh(t.RawReader().Bytes());
    ASSERT_EQ(m.Count(), 50u);
    for (std::uint32_t i = 0; i < m.Count(); ++i) {
        auto [z1, z2, z3] = m.TriZ(i);
        EXPECT_LT(z1, z2);
        EXPECT_LT(z1, z3);
        Vertex n = m.Normal(i), want = t.Normal(0);  // winding kept
        EXPECT_NEAR(n.Sub(want).Length(), 0, 1e-6f);
        if (i > 0) {
            // Order is promised only to a tenth of a unit, so the heights are compared after the
            // same scaling and truncation.
            EXPECT_LE(int(m.Vertex(i - 1, 0).Z * 10), int(z1 * 10));
        }
    }
    // The last triangle starts at 10 - 0.2 * 49 = 0.2, and the first one reaches 10 + 2 = 12.
    EXPECT_NEAR(m.ZMin, 0.2f, 1e-5f);
    EXPECT_EQ(m.ZMax, 12);
    // Bytes after the vertex block are ignored.
    EXPECT_EQ(BufferParse(t.RawReader().Bytes() + "tail").Count(), 50u);
}

TEST(PackedMesh, CompressedRoundTrip) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-50, 50);
    Tris t = Tris::New();
    for (int i = 0; i < 2000; ++i)
        t.InsertTri({d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)});
    // The mesh is put in slice order before writing, so the unpacked lists can be compared element
    // by element.
    t.SortByZ();
    TempDir dir;
    t.WritePack(dir / "mesh");
    Tris back = UnpackSorted(stiltwork::testing::ReadFile(dir / "mesh"));
    EXPECT_EQ(back.T, t.T);
    EXPECT_EQ(back.V, t.V);

    // The empty mesh: two empty DEFLATE streams, read back as empty.
    std::string empty = Tris::New().Pack().Bytes();
    EXPECT_GT(empty.size(), 8u);
    EXPECT_TRUE(UnpackSorted(empty).IsEmpty());
    // Zero-length blocks with no stream in them also count as an empty mesh.
    EXPECT_TRUE(UnpackSorted(std::string(8, '\0')).IsEmpty());

    auto [index, vertex] = t.CompressBinary();
    EXPECT_EQ(core::Inflate(index), t.Binary().first);
    EXPECT_EQ(core::Inflate(vertex), t.Binary().second);
}

TEST(PackedMesh, MalformedRawMeshesAreRefused) {
    const std::string tri = U32(0) + U32(1) + U32(2);
    const std::string three = Floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::string good = Raw(tri, three);
    ASSERT_EQ(BufferParse(good).Count(), 1u);
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    };
    // Each body breaks one rule. A length of 0xFFFFFFFF plus its own 4 bytes would wrap to 3 in 32
    // bits, so the bounds check must not add in that width. An index block that fits but leaves no
    // room for the vertex length is reported as the index block running past the end. For indices
    // 0, 1, 2 without vertices the message names 2, not the first bad index.
    const Case cases[] = {
        {"empty body", "", "too short"},
        {"three bytes", "\0\0\0", "too short"},
        {"index block past the end", U32(24) + tri + U32(0), "index block of 24 bytes runs past"},
        {"index length overflows", U32(0xFFFFFFFF) + good, "runs past"},
        {"no vertex length", U32(12) + tri, "index block of 12 bytes runs past"},
        {"vertex block past the end", U32(12) + tri + U32(48) + three, "vertex block of 48 bytes"},
        {"vertex length overflows", U32(12) + tri + U32(0xFFFFFFF0) + three, "vertex block"},
        {"truncated", good.substr(0, good.size() - 1), "vertex block of 36 bytes runs past"},
        {"partial triangle", Raw(U32(0) + U32(1), three), "not a whole number of triangles"},
        {"partial vertex", Raw(tri, three.substr(0, 32)), "not a whole number of vertices"},
        {"index past the vertices", Raw(U32(0) + U32(1) + U32(3), three), "index 3 is past the 3 vertices"},
        {"indices without vertices", Raw(tri, ""), "index 2 is past the 0 vertices"},
    };
    for (const Case& c : cases) {
        std::string m = Message([&] { BufferParse(c.body); });
        EXPECT_NE(m.find("invalid packed mesh: "), std::string::npos) << c.name << ": " << m;
        EXPECT_NE(m.find(c.message), std::string::npos) << c.name << ": " << m;
    }
}

TEST(PackedMesh, MalformedCompressedMeshesAreRefused) {
    auto packed = [](const std::string& index, const std::string& vertex) {
        // The lengths written by Raw are those of the compressed streams, so the framing stays
        // valid and a bad size or index shows up after inflating.
        return Raw(core::Deflate(index, 1), core::Deflate(vertex, 1));
    };
    const std::string tri = U32(0) + U32(1) + U32(2);
    const std::string three = Floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    ASSERT_EQ(UnpackSorted(packed(tri, three)).Count(), 1u);
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    };
    // In the truncated case the stated length is 3 and three bytes follow, so the framing passes
    // and inflation has to notice the missing end. Cutting the packed bytes to 10 instead makes
    // the framing itself fail.
    const Case cases[] = {
        {"corrupt index stream", Raw("\xff\xff\xff\xff", core::Deflate(three, 1)),
         "inflate on index failed cannot decompress buffer"},
        {"corrupt vertex stream", Raw(core::Deflate(tri, 1), "\xff\xff\xff\xff"),
         "inflate on vertex failed cannot decompress buffer"},
        {"truncated stream", Raw(core::Deflate(tri, 1), core::Deflate(three + three, 1).substr(0, 3)),
         "inflate on vertex failed"},
        {"block length past the end", packed(tri, three).substr(0, 10), "runs past"},
        {"partial vertex", packed(tri, three.substr(0, 20)), "not a whole number of vertices"},
        {"index past the vertices", packed(U32(0) + U32(1) + U32(7), three), "index 7 is past"},
    };
    for (const Case& c : cases) {
        std::string m = Message([&] { UnpackSorted(c.body); });
        EXPECT_NE(m.find(c.message), std::string::npos) << c.name << ": " << m;
    }
}

TEST(Compression, RoundTripsAtEveryLevel) {
    std::mt19937 rng(1);
    std::string big(3 << 20, '\0');
    // Sixteen byte values carry four random bits each, so the 3 MiB buffer compresses, but only to
    // about half.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(rng() % 16);
    for (int level = -2; level <= 9; ++level) {
        for (const std::string& data : {std::string(), std::string("a"), std::string("stiltwork"), big}) {
            // The large buffer runs at levels 1 and -1 only, which keeps the test quick; the short
            // strings run at every level.
            if (data.size() > 100 && level != 1 && level != -1) continue;
            EXPECT_EQ(core::Inflate(core::Deflate(data, level)), data) << level << " " << data.size();
        }
    }
}

TEST(Compression, Errors) {
    EXPECT_EQ(Message([] { core::Deflate("x", 10); }), "cannot use flate invalid compression level 10");
    // A result of 0 from rfind with position 0 means the message starts with this text; what
    // follows is left open.
    EXPECT_EQ(Message([] { core::Inflate("\xff\xff\xff"); }).rfind("cannot decompress buffer ", 0), 0u);
    // A small stream that inflates past its ceiling is refused rather than filling memory.
    std::string bomb = core::Deflate(std::string(8 << 20, '\0'), 9);
    ASSERT_LT(bomb.size(), 20000u);
    EXPECT_EQ(Message([&] { core::Inflate(bomb, 1 << 20); }),
              "cannot decompress buffer output larger than 1048576 bytes");
    // The ceiling is inclusive: output of exactly 8 MiB passes a limit of 8 MiB.
    EXPECT_EQ(core::Inflate(bomb, 8 << 20).size(), std::size_t(8) << 20);
}

}  // namespace
}  // namespace stiltwork::geometry
