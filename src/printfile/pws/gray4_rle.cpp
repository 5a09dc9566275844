/*
 * Packs the gray pixels of a layer into four-bit runs followed by a checksum, and unpacks them
 * again. Encoding cuts each pixel to its upper four bits, writes the runs through PutRuns and
 * appends the checksum of those bytes, high byte first. Decoding reads runs until the image is
 * full, since the stream has no end mark, and what is left must be exactly that checksum.
 */
#include "printfile/pws/gray4_rle.hpp"

#include "printfile/runs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace stiltwork::printfile::pws {

namespace {

constexpr std::array<std::uint16_t, 256> MakeArcTable() {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
        table[i] = static_cast<std::uint16_t>(c);
    }
    return table;
}

constexpr auto kTable = MakeArcTable();

// Values 0 and 15 take two bytes with a 12-bit length, the others one byte with a 4-bit length,
// and longer runs are split. 5000 pixels of 15 give FF FF (4095) and F3 89 (905); 20 pixels of 7
// give 7F 75.
void PutRuns(Bytes& out, std::uint8_t v, std::uint64_t n) {
    const bool wide = v == 0 || v == 15;
    const std::uint64_t limit = wide ? 4095 : 15;
    while (n > 0) {
        auto run = static_cast<std::uint32_t>(std::min(n, limit));
        if (wide) {
            out.push_back(static_cast<std::uint8_t>(v << 4 | run >> 8));
            out.push_back(static_cast<std::uint8_t>(run));
        } else {
            out.push_back(static_cast<std::uint8_t>(v << 4 | run));
        }
        n -= run;
    }
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    std::string out = "[]byte{";
    for (size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}0x{:x}", i ? ", " : "", bytes[i]);
    return out + "}";
}

}  // namespace

std::uint16_t Gray4Checksum(std::span<const std::uint8_t> stream) {
    std::uint32_t c = 0;
    // A byte goes through the table before it meets the high half of the sum, and the mask keeps
    // the sum at 16 bits. An empty stream gives 0.
    for (std::uint8_t b : stream) c = ((c << 8) ^ kTable[((c >> 8) ^ kTable[b]) & 0xFF]) & 0xFFFF;
    return static_cast<std::uint16_t>(((kTable[c & 0xFF] << 8) + kTable[c >> 8]) & 0xFFFF);
}

Bytes EncodeGray4(const GrayImage& image) {
    Bytes out;
    ForEachCodeRun(
        image.pixels, [](std::uint8_t v) { return static_cast<std::uint8_t>(v >> 4); },
        [&](std::uint8_t v, std::uint64_t n) { PutRuns(out, v, n); });
    std::uint16_t sum = Gray4Checksum(out);
    out.push_back(static_cast<std::uint8_t>(sum >> 8));
    out.push_back(static_cast<std::uint8_t>(sum));
    return out;
}

void DecodeGray4(std::span<const std::uint8_t> data, GrayImage& image) {
    const size_t total = image.pixels.size();
    size_t pixel = 0;
    size_t pos = 0;
    while (pixel < total) {
        if (pos >= data.size()) Fail("image ended short: {} of {}", pixel, total);
        const std::uint8_t b = data[pos++];
        const std::uint8_t high = b >> 4;
        size_t n;
        std::uint8_t value;
        if (high == 0 || high == 15) {
            if (pos >= data.size()) Fail("image ended short: {} of {}", pixel, total);
            n = static_cast<size_t>(b & 0x0F) << 8 | data[pos++];
            value = high == 0 ? 0 : 255;
        } else {
            n = b & 0x0F;
            // Times 17 repeats the four bits in both halves: a pixel of 0x7A is stored as 7 and
            // comes back as 0x77.
            value = static_cast<std::uint8_t>(high * 17);
        }
        if (n > total - pixel) Fail("image ran off the end: {}({}) of {}", pixel, n, total);
        // The value is ORed in, so the image has to arrive filled with zeros.
        for (size_t i = pixel; i < pixel + n; ++i) image.pixels[i] |= value;
        pixel += n;
    }
    const auto stream = data.first(pos);
    const auto rest = data.subspan(pos);
    if (rest.size() < 2) Fail("missing expected checksum len(2), got: {}", HexBytes(rest));
    const std::uint16_t expected = Gray4Checksum(stream);
    const std::uint16_t got = static_cast<std::uint16_t>(rest[0] << 8 | rest[1]);
    if (expected != got) Fail("checksum expected {:04x}, got {:04x}", expected, got);
    if (rest.size() > 2) Fail("extra data after compressed image: {}", HexBytes(rest.subspan(2)));
}

}  // namespace stiltwork::printfile::pws
