#pragma once
// Raw DEFLATE (RFC 1951: no zlib or gzip wrapper) of whole buffers.
#include <cstddef>
#include <string>
#include <string_view>

namespace stiltwork::core {

// Default ceiling on inflated output: a hostile stream (a "zip bomb") is refused before it can
// exhaust memory.
inline constexpr std::size_t InflateLimit = std::size_t(1) << 30;

// Levels as zlib gives them: -2 Huffman only, -1 default, 0 stored, 1 fastest … 9 best.
// Errors: "cannot use flate …" (bad level), "cannot compress buffer …".
std::string Deflate(std::string_view data, int level);
// Error: "cannot decompress buffer …" (corrupt, truncated, or larger than limit).
std::string Inflate(std::string_view data, std::size_t limit = InflateLimit);

}  // namespace stiltwork::core
