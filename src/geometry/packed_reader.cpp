/*
 * Serves a mesh as one byte stream, a length field then the index block, a length field then the
 * vertex block, without joining them in memory. The constructors move the data into a shared heap
 * object, point two views at it and store both lengths; ReadAt and WriteTo then walk the same four
 * parts in the same order. Nothing changes after construction, so reads may start at any offset.
 */
#include "geometry/packed_reader.hpp"

#include <algorithm>
#include <cstring>

namespace stiltwork::geometry {
namespace {

void PutU32(char* out, std::uint64_t v) {
    out[0] = char(v), out[1] = char(v >> 8), out[2] = char(v >> 16), out[3] = char(v >> 24);
}

struct RawLists {
    std::vector<std::uint32_t> indices;
    std::vector<Vertex> vertices;
};

struct Blocks {
    std::string index, vertex;
};

}  // namespace

PackedReader::PackedReader() = default;

// Each index takes 4 bytes and each vertex 12, so one triangle with three vertices gives blocks of
// 12 and 36 bytes.
PackedReader::PackedReader(std::vector<std::uint32_t> indices, std::vector<Vertex> vertices) {
    auto lists = std::make_shared<RawLists>(RawLists{std::move(indices), std::move(vertices)});
    // The lists are little-endian float32 and uint32 in memory already: the blocks are their bytes.
    index_ = {reinterpret_cast<const char*>(lists->indices.data()), lists->indices.size() * 4};
    vertex_ = {reinterpret_cast<const char*>(lists->vertices.data()), lists->vertices.size() * 12};
    keep_ = std::move(lists);
    PutU32(header0_, index_.size());
    PutU32(header1_, vertex_.size());
}

PackedReader::PackedReader(std::string indexBlock, std::string vertexBlock) {
    auto blocks = std::make_shared<Blocks>(Blocks{std::move(indexBlock), std::move(vertexBlock)});
    // The views are taken only after the strings reach their final heap place, because a short
    // string keeps its characters inside itself and moving it would leave a view dangling.
    index_ = blocks->index;
    vertex_ = blocks->vertex;
    keep_ = std::move(blocks);
    PutU32(header0_, index_.size());
    PutU32(header1_, vertex_.size());
}

std::uint64_t PackedReader::Size() const { return 8 + index_.size() + vertex_.size(); }

std::size_t PackedReader::ReadAt(std::uint64_t offset, char* out, std::size_t size) const {
    const std::string_view parts[4] = {{header0_, 4}, index_, {header1_, 4}, vertex_};
    std::size_t copied = 0;
    for (std::string_view part : parts) {
        if (copied == size) break;
        if (offset >= part.size()) {
            // Makes the offset relative to the next part: with a 12-byte index block, offset 6
            // skips the length field and becomes 2, so 10 index bytes are copied first.
            offset -= part.size();
            continue;
        }
        std::size_t n = std::min<std::uint64_t>(part.size() - offset, size - copied);
        std::memcpy(out + copied, part.data() + offset, n);
        copied += n;
        offset = 0;
    }
    return copied;
}

bool PackedReader::WriteTo(const Sink& sink) const {
    constexpr std::size_t piece = 1 << 20;
    const std::string_view parts[4] = {{header0_, 4}, index_, {header1_, 4}, vertex_};
    for (std::string_view part : parts) {
        // An empty block makes no sink call.
        for (std::size_t at = 0; at < part.size(); at += piece) {
            std::size_t n = std::min(piece, part.size() - at);
            if (!sink(part.data() + at, n)) return false;
        }
    }
    return true;
}

std::string PackedReader::Bytes() const {
    std::string out(Size(), '\0');
    ReadAt(0, out.data(), out.size());
    return out;
}

}  // namespace stiltwork::geometry
