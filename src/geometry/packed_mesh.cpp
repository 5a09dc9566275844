// The two packed forms of a mesh: writers on Tris and the two readers.
#include "geometry/packed_mesh.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "core/compress.hpp"
#include "core/error.hpp"
#include "core/log.hpp"

namespace stiltwork::geometry {

// The blocks are copied to and from the lists with no byte swapping.
static_assert(std::endian::native == std::endian::little,
              "packed meshes are the little-endian memory image of the lists");
// The readers divide block sizes by a literal 12 and copy whole vertices at once, so Vertex must
// stay three floats with no padding.
static_assert(sizeof(Vertex) == 12);

namespace {

// Copies instead of casting because the second length field can sit at an unaligned offset. The
// caller must have checked that four bytes exist at that position.
std::uint32_t GetU32(std::string_view bytes, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

struct BlockSpans {
    std::string_view index, vertex;
};

// Splits a packed form into its two blocks, refusing lengths that run past the body.
BlockSpans SplitBlocks(std::string_view bytes) {
    if (bytes.size() < 4) {
        Fail("invalid packed mesh: {} bytes is too short for the index block length", bytes.size());
    }
    // Held in 64 bits so that the sums below cannot wrap, even with both lengths near 2^32. For n
    // = 24 and m = 36 the second length is at byte 28, the vertices start at byte 32 and the body
    // needs at least 68 bytes.
    std::uint64_t n = GetU32(bytes, 0);
    // The extra 4 makes room for the second length field, which is read next. The shortest
    // accepted body is therefore eight zero bytes, an empty mesh.
    if (4 + n + 4 > bytes.size()) {
        Fail("invalid packed mesh: index block of {} bytes runs past the end of the {} byte body", n, bytes.size());
    }
    std::uint64_t m = GetU32(bytes, 4 + n);
    if (8 + n + m > bytes.size()) {
        Fail("invalid packed mesh: vertex block of {} bytes runs past the end of the {} byte body", m, bytes.size());
    }
    // Bytes after the vertex block are ignored.
    return {bytes.substr(4, n), bytes.substr(8 + n, m)};
}

// Whole triangles, whole vertices and every index inside the vertex list: later operations
// index the vertex list without checks.
Tris ListsFromBlocks(std::string_view index, std::string_view vertex) {
    if (index.size() % 12 != 0) {
        Fail("invalid packed mesh: index block of {} bytes is not a whole number of triangles", index.size());
    }
    if (vertex.size() % 12 != 0) {
        Fail("invalid packed mesh: vertex block of {} bytes is not a whole number of vertices", vertex.size());
    }
    Tris t;
    t.T = BytesArrayToUInt(index);
    t.V = BytesArrayToVertex(vertex);
    std::uint32_t top = 0;
    for (std::uint32_t i : t.T) top = std::max(top, i);
    // Without the emptiness test a mesh with no triangles and no vertices would be refused, since
    // top stays 0. With 8 vertices, index 7 passes and 8 fails.
    if (!t.T.empty() && top >= t.V.size()) {
        Fail("invalid packed mesh: index {} is past the {} vertices", top, t.V.size());
    }
    // Infinite or undefined coordinates make boxes, layer counts and pixel positions
    // meaningless further down; such a mesh is refused where it enters.
    for (std::size_t i = 0; i < t.V.size(); ++i) {
        const Vertex& v = t.V[i];
        if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z)) {
            Fail("invalid packed mesh: vertex {} has a coordinate that is not a finite number ({}, {}, {})", i, v.X,
                 v.Y, v.Z);
        }
    }
    return t;
}

// The view points into the list's own memory, so it holds only while the list is alive and not
// resized.
std::string_view AsBytes(const auto& list) {
    return {reinterpret_cast<const char*>(list.data()), list.size() * sizeof(list[0])};
}

void LogPrepared(const Tris& t, std::uint64_t bytes) {
    log::Add("Tri", log::Debug, "Data prepared", t.Count(), t.VertexCount(), bytes);
}

}  // namespace

// A trailing partial vertex is dropped: 25 bytes give two vertices. ListsFromBlocks refuses such
// lengths before calling this.
std::vector<Vertex> BytesArrayToVertex(std::string_view bytes) {
    std::vector<Vertex> v(bytes.size() / 12);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 12);
    return v;
}

std::vector<std::uint32_t> BytesArrayToUInt(std::string_view bytes) {
    std::vector<std::uint32_t> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// The index check in ListsFromBlocks must come before the sorts, which look up vertices by index
// without checking.
Tris BufferParse(std::string_view bytes) {
    BlockSpans blocks = SplitBlocks(bytes);
    Tris t = ListsFromBlocks(blocks.index, blocks.vertex);
    t.SortVertexes();
    t.SortByZ();
    return t;
}

// Does not sort: triangles keep the order stored in the file. Each block is inflated under its own
// limit and its own try, so the error says which one failed; the checks on the inflated lists
// report in their own words.
Tris UnpackSorted(std::string_view bytes) {
    BlockSpans blocks = SplitBlocks(bytes);
    // An empty block is an empty list whether or not an empty stream was written for it.
    auto inflate = [](std::string_view block) {
        return block.empty() ? std::string() : core::Inflate(block, MaxPackedBlock);
    };
    std::string index, vertex;
    try {
        index = inflate(blocks.index);
    } catch (const Error& e) {
        Fail("inflate on index failed {}", e.what());
    }
    try {
        vertex = inflate(blocks.vertex);
    } catch (const Error& e) {
        Fail("inflate on vertex failed {}", e.what());
    }
    return ListsFromBlocks(index, vertex);
}

std::pair<std::string, std::string> Tris::Binary() const { return {std::string(AsBytes(T)), std::string(AsBytes(V))}; }

std::pair<std::string, std::string> Tris::CompressBinary() const {
    try {
        return {core::Deflate(AsBytes(T), 1), core::Deflate(AsBytes(V), 1)};
    } catch (const Error& e) {
        Fail("cannot compress {}", e.what());
    }
}

// Copies both lists into the reader, so the mesh stays usable and can change while the reader is
// still being sent.
PackedReader Tris::RawReader() const& {
    PackedReader r(T, V);
    LogPrepared(*this, r.Size());
    return r;
}

// Hands the lists over without a copy, which avoids holding a large mesh twice.
PackedReader Tris::RawReader() && {
    // The counts are taken before the move, because afterwards the log line would have no lists to
    // count.
    std::uint32_t triangles = Count(), vertices = VertexCount();
    PackedReader r(std::move(T), std::move(V));
    // A moved-from vector has unspecified contents; clearing makes both lists definitely empty.
    T.clear(), V.clear();
    log::Add("Tri", log::Debug, "Data prepared", triangles, vertices, r.Size());
    return r;
}

// The reader takes over the compressed strings and keeps no reference to the mesh.
PackedReader Tris::Pack() const {
    std::pair<std::string, std::string> blocks;
    try {
        blocks = CompressBinary();
    } catch (const Error& e) {
        Fail("cannot compress data {}", e.what());
    }
    PackedReader r(std::move(blocks.first), std::move(blocks.second));
    LogPrepared(*this, r.Size());
    return r;
}

void Tris::WritePack(const std::filesystem::path& path) const {
    PackedReader packed;
    try {
        // Packing finishes before the file is opened, since opening truncates it: a failed
        // compression leaves an existing file untouched.
        packed = Pack();
    } catch (const Error& e) {
        Fail("cannot compress mesh {}", e.what());
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) Fail("cannot create file open {}: {}", path.string(), std::strerror(errno));
    packed.WriteTo([&](const char* data, std::size_t size) {
        // Returning the stream state stops WriteTo at the first failed write.
        f.write(data, std::streamsize(size));
        return bool(f);
    });
    // Closing flushes what is still buffered, which can fail too. Stream errors stick, so the
    // single test after it covers both the writes and the close.
    f.close();
    if (!f) Fail("cannot write to file write {}: {}", path.string(), std::strerror(errno));
}

}  // namespace stiltwork::geometry
