#pragma once
// A packed mesh ready to be sent: the two length fields and the two blocks, kept apart so that
// a mesh of millions of triangles is streamed in chunks instead of being assembled into one big
// buffer. Copies share the blocks, so the reader can be captured by an HTTP content provider.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/vertex.hpp"

namespace stiltwork::geometry {

class PackedReader {
  public:
    // Returns false to stop writing (the peer went away).
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    PackedReader();
    // The raw form, taking over the index and vertex lists without copying them.
    PackedReader(std::vector<std::uint32_t> indices, std::vector<Vertex> vertices);
    // Any two ready blocks (the compressed form).
    PackedReader(std::string indexBlock, std::string vertexBlock);

    // Total byte count: 8 + N + M.
    std::uint64_t Size() const;
    // Copies up to `size` bytes starting at `offset` into out; returns the count copied
    // (0 at the end).
    std::size_t ReadAt(std::uint64_t offset, char* out, std::size_t size) const;
    // Writes the whole form to sink in pieces; false when the sink stopped it.
    bool WriteTo(const Sink& sink) const;
    // The whole form in one buffer (small meshes and tests).
    std::string Bytes() const;

    std::string_view IndexBlock() const { return index_; }
    std::string_view VertexBlock() const { return vertex_; }

  private:
    std::shared_ptr<const void> keep_;
    std::string_view index_, vertex_;
    char header0_[4]{}, header1_[4]{};
};

}  // namespace stiltwork::geometry
