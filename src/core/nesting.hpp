#pragma once
// Depth limits for nested documents that come from outside (JSON files and form parts,
// MessagePack bodies). The decoders read nested arrays and maps by recursion, so a body of a
// few hundred kilobytes nested 200 000 deep would overflow the stack; these scans walk the
// bytes without recursion first and refuse such a body with an Error.
#include <string_view>

namespace stiltwork::core {

// Deeper than any document this program reads or writes.
inline constexpr int kMaxNesting = 64;

// Throws "JSON nested deeper than 64 levels" when arrays and objects (outside strings) nest
// deeper than maxDepth. Malformed text is left to the decoder.
void CheckJSONNesting(std::string_view text, int maxDepth = kMaxNesting);

// Throws "MessagePack nested deeper than 64 levels" when arrays and maps nest deeper than
// maxDepth. A truncated or malformed body is left to the decoder.
void CheckMsgPackNesting(std::string_view bytes, int maxDepth = kMaxNesting);

}  // namespace stiltwork::core
