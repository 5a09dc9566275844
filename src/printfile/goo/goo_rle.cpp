/*
 * Turns a grey layer image into a byte stream of run and difference chunks, and back. EncodeLayer
 * goes through the pixel runs once, hands each to PutRun or writes it as a difference, and closes
 * with the checksum. DecodeLayer verifies the checksum first, then replays the chunks in order
 * into a blank image. Both sides carry the value of the previous run along, starting at 0, and
 * must update it after the same chunks, or later differences decode to wrong greys.
 */
#include "printfile/goo/goo_rle.hpp"

#include "printfile/runs.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace stiltwork::printfile::goo {

namespace {

constexpr std::uint8_t kStart = 0x55;
constexpr std::uint64_t kMaxRun = 0x0FFFFFFF;  // 24 bits of length bytes and the 4 of b0
constexpr int kMaxDifference = 15;
// The run length of a difference chunk is a single byte.
constexpr std::uint64_t kMaxDifferenceRun = 255;

// The top two bits of b0 hold the kind, the next two how many length bytes follow, the low four
// the lowest bits of the length. A white run of 300 (0x12C) becomes 0xDC 0x12. Runs above kMaxRun
// are cut into several chunks, and n = 0 writes nothing.
void PutRun(Bytes& out, std::uint8_t value, std::uint64_t n) {
    const std::uint8_t kind = value == 0 ? 0x00 : value == 0xFF ? 0xC0 : 0x40;
    const bool grey = kind == 0x40;
    while (n > 0) {
        const std::uint64_t length = std::min(n, kMaxRun);
        n -= length;
        const auto low = static_cast<std::uint8_t>(length & 0x0F);
        if (length <= 0x0F) {
            out.push_back(kind | low);
            if (grey) out.push_back(value);
        } else if (length <= 0xFFF) {
            out.push_back(kind | 0x10 | low);
            if (grey) out.push_back(value);
            out.push_back(static_cast<std::uint8_t>(length >> 4));
        } else if (length <= 0xFFFFF) {
            out.push_back(kind | 0x20 | low);
            if (grey) out.push_back(value);
            out.push_back(static_cast<std::uint8_t>(length >> 12));
            out.push_back(static_cast<std::uint8_t>(length >> 4));
        } else {
            out.push_back(kind | 0x30 | low);
            if (grey) out.push_back(value);
            out.push_back(static_cast<std::uint8_t>(length >> 20));
            out.push_back(static_cast<std::uint8_t>(length >> 12));
            out.push_back(static_cast<std::uint8_t>(length >> 4));
        }
    }
}

}  // namespace

// The sum wraps at 8 bits; an empty span gives 0xFF.
std::uint8_t Checksum(std::span<const std::uint8_t> chunks) {
    const std::uint8_t sum =
        std::accumulate(chunks.begin(), chunks.end(), std::uint8_t{0},
                        [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a + b); });
    return static_cast<std::uint8_t>(~sum);
}

EncodedLayer EncodeLayer(const GrayImage& image) {
    EncodedLayer out;
    out.data.reserve(4096);
    out.data.push_back(kStart);
    // The first run goes out as a plain run even where its grey is close to 0.
    bool first = true;
    std::uint8_t previous = 0;
    // A layer drawn in memory is read only where it was lit; the blank elsewhere joins the runs.
    ForEachCodeRunOfImage(
        image, [](std::uint8_t v) { return v; },
        [&](std::uint8_t value, std::uint64_t n) {
            if (value != 0) out.litPixels += n;
            const int d = int(value) - int(previous);
            // Black and white runs are one byte up to 15 pixels: a difference saves nothing there.
            if (!first && value != 0 && value != 0xFF && std::abs(d) <= kMaxDifference && n <= kMaxDifferenceRun) {
                // Bit 5 marks a step down, bit 4 a count byte to follow. Three pixels of 250 after
                // white give 0xB5 0x03; a single pixel needs no count.
                const std::uint8_t b0 =
                    static_cast<std::uint8_t>(0x80 | (d < 0 ? 0x20 : 0x00) | (n > 1 ? 0x10 : 0x00) | std::abs(d));
                out.data.push_back(b0);
                if (n > 1) out.data.push_back(static_cast<std::uint8_t>(n));
            } else {
                PutRun(out.data, value, n);
            }
            previous = value;
            first = false;
        });
    // The start byte stays out of the sum, as it does in DecodeLayer.
    out.data.push_back(Checksum(std::span(out.data).subspan(1)));
    return out;
}

GrayImage DecodeLayer(std::span<const std::uint8_t> data, int width, int height) {
    if (data.size() < 2) Fail("the layer data of {} bytes has no room for its start byte and checksum", data.size());
    if (data[0] != kStart) Fail("the layer data starts with 0x{:02X}, not 0x55", data[0]);
    const auto chunks = data.subspan(1, data.size() - 2);
    const std::uint8_t stored = data.back();
    if (const std::uint8_t sum = Checksum(chunks); sum != stored) {
        Fail("bad checksum: the layer data sums to 0x{:02X}, its checksum says 0x{:02X}", sum, stored);
    }
    GrayImage image(width, height);
    const std::uint64_t total = image.pixels.size();
    std::uint64_t pixel = 0;
    std::uint8_t previous = 0;
    size_t i = 0;
    auto next = [&]() -> std::uint8_t {
        if (i >= chunks.size()) Fail("a chunk is cut off at the end of the layer data");
        return chunks[i++];
    };
    // Keeps pixel at or below total, so the subtraction cannot wrap and the memset stays inside
    // the buffer.
    auto fill = [&](std::uint8_t value, std::uint64_t n) {
        if (n > total - pixel) {
            Fail("pixel count: the chunks give more than the {} pixels of the image (a run of {} at pixel {})", total,
                 n, pixel);
        }
        // The image starts out zeroed, so black only moves the position.
        if (value != 0) std::memset(image.pixels.data() + pixel, value, n);
        pixel += n;
        previous = value;
    };
    while (i < chunks.size()) {
        const std::uint8_t b0 = chunks[i++];
        const std::uint8_t kind = b0 >> 6;
        const std::uint8_t form = (b0 >> 4) & 0x03;
        const std::uint8_t low = b0 & 0x0F;
        if (kind == 0x02) {
            const bool down = form & 0x02;
            const std::uint64_t n = form & 0x01 ? next() : 1;
            const int value = down ? int(previous) - low : int(previous) + low;
            if (value < 0 || value > 0xFF)
                Fail("a difference of {}{} from {} leaves 0-255", down ? "-" : "+", low, previous);
            fill(static_cast<std::uint8_t>(value), n);
            continue;
        }
        // A grey value sits between b0 and the length bytes, so it has to be read before them.
        std::uint8_t value = kind == 0x00 ? 0x00 : kind == 0x03 ? 0xFF : next();
        std::uint64_t n = 0;
        // Length bytes come highest first: 0x12 with low 0xC gives 0x12 << 4 | 0xC = 300.
        for (int k = 0; k < form; ++k) n = n << 8 | next();
        n = n << 4 | low;
        fill(value, n);
    }
    if (pixel != total) Fail("pixel count: the chunks give {} pixels, the image has {}", pixel, total);
    return image;
}

}  // namespace stiltwork::printfile::goo
