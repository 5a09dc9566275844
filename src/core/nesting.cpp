/*
 * Measures how deep a JSON text or a MessagePack body nests before it is decoded, and throws as
 * soon as the limit is passed. JSON needs only a counter, as brackets mark both ends of a
 * container. MessagePack states just the number of items at the start, so that scan keeps a stack
 * of what is left to read in each open container. Neither scan builds values or reports malformed
 * input.
 */
#include "core/nesting.hpp"

#include <cstdint>
#include <vector>

#include "core/error.hpp"

namespace stiltwork::core {

void CheckJSONNesting(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash hides the next character, so the quote in "a\"[" does not end the string
            // and the bracket after it is not counted.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            // With maxDepth 1, "[1]" passes, while the second bracket of "[[1]]" makes depth 2 and
            // throws.
            if (++depth > maxDepth) Fail("JSON nested deeper than {} levels", maxDepth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

namespace {

// Big-endian unsigned integer of n bytes at p.
std::uint64_t BigEndian(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

void CheckMsgPackNesting(std::string_view bytes, int maxDepth) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the
    // comparisons below.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    // Items still to read in every open container; the bottom entry is the one top-level value.
    std::vector<std::uint64_t> open{1};
    // Skips n bytes; false when the body ends first.
    auto skip = [&](std::uint64_t n) {
        // Comparing with what is left keeps at no greater than size, so the subtraction cannot
        // wrap below zero.
        if (n > size - at) return false;
        at += static_cast<std::size_t>(n);
        return true;
    };
    // Reads an n-byte big-endian length; false when the body ends first.
    auto length = [&](int n, std::uint64_t& out) {
        if (static_cast<std::size_t>(n) > size - at) return false;
        out = BigEndian(p + at, n);
        at += static_cast<std::size_t>(n);
        return true;
    };
    while (!open.empty()) {
        if (open.back() == 0) {
            open.pop_back();
            continue;
        }
        // The item is charged to its container before its first byte is read. A nested container
        // thus counts as one item of its parent, whose entry stays on the stack, even at 0, until
        // the nested one is finished.
        --open.back();
        if (at >= size) return;
        const unsigned char b = p[at++];
        std::uint64_t n = 0;
        std::uint64_t items = 0;  // elements of a container that starts here
        bool container = false;
        if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) {
            // fixint, nil, bool
        } else if (b <= 0x8f) {
            // Each map entry is a key and a value, both read as items: 0x82 announces two pairs,
            // so 4 items.
            container = true, items = 2 * std::uint64_t(b & 0x0f);
        } else if (b <= 0x9f) {
            container = true, items = b & 0x0f;
        } else if (b <= 0xbf) {
            if (!skip(b & 0x1f)) return;
        } else {
            switch (b) {
                case 0xc4:
                case 0xd9:
                    if (!length(1, n) || !skip(n)) return;
                    break;  // bin8, str8
                case 0xc5:
                case 0xda:
                    if (!length(2, n) || !skip(n)) return;
                    break;  // bin16, str16
                case 0xc6:
                case 0xdb:
                    if (!length(4, n) || !skip(n)) return;
                    break;  // bin32, str32
                case 0xc7:
                    // The length of an ext value leaves out its type byte, hence the extra 1; the
                    // fixext cases below include it in their totals, such as 5 for 1 + 4.
                    if (!length(1, n) || !skip(n + 1)) return;
                    break;  // ext8
                case 0xc8:
                    if (!length(2, n) || !skip(n + 1)) return;
                    break;  // ext16
                case 0xc9:
                    if (!length(4, n) || !skip(n + 1)) return;
                    break;  // ext32
                case 0xca:
                case 0xce:
                case 0xd2:
                    if (!skip(4)) return;
                    break;
                case 0xcb:
                case 0xcf:
                case 0xd3:
                    if (!skip(8)) return;
                    break;
                case 0xcc:
                case 0xd0:
                    if (!skip(1)) return;
                    break;
                case 0xcd:
                case 0xd1:
                    if (!skip(2)) return;
                    break;
                case 0xd4:
                    if (!skip(2)) return;
                    break;  // fixext1
                case 0xd5:
                    if (!skip(3)) return;
                    break;  // fixext2
                case 0xd6:
                    if (!skip(5)) return;
                    break;  // fixext4
                case 0xd7:
                    if (!skip(9)) return;
                    break;  // fixext8
                case 0xd8:
                    if (!skip(17)) return;
                    break;  // fixext16
                case 0xdc:
                    if (!length(2, items)) return;
                    container = true;
                    break;  // array16
                case 0xdd:
                    if (!length(4, items)) return;
                    container = true;
                    break;  // array32
                case 0xde:
                    if (!length(2, items)) return;
                    items *= 2, container = true;
                    break;  // map16
                case 0xdf:
                    if (!length(4, items)) return;
                    items *= 2, container = true;
                    break;        // map32
                default: return;  // 0xc1 is never used: the decoder reports it
            }
        }
        // An empty container has nothing left to read and is not pushed. With maxDepth 2, the
        // bytes 91 91 91 01 reach the third 0x91 with three entries in open, so 3 > 2 throws. The
        // stack therefore stays within maxDepth + 1 entries, whatever counts the body claims.
        if (container && items > 0) {
            // The bottom entry is the document itself, not a level.
            if (static_cast<int>(open.size()) > maxDepth) Fail("MessagePack nested deeper than {} levels", maxDepth);
            open.push_back(items);
        }
    }
}

}  // namespace stiltwork::core
