// island_count: counts unsupported islands in the layers of an .sl1 print file: connected lit
// regions (8-connected, gray > 127) of a layer after the first that touch no lit pixel of the
// layer below. Prints the layer count, the total and the layers where islands start.
//
//   island_count [-v] [-a] [-m N] [-s R] plate.sl1
//       -v: where each island is; -a: lit pixels of each layer; -m: count only islands of N
//       pixels or more; -s: with -v, each island's surroundings within R pixels ('#' lit in its
//       layer only, 'o' in the layer below only, '+' in both)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/image/convert.hpp"
#include "io/image/png_decode.hpp"
#include "io/zip_bytes.hpp"

using namespace stiltwork;

namespace {

// Gives one byte per pixel, row after row without padding, so the pixel (x, y) sits at y * w + x.
// Each byte is exactly 0 or 1, which the count in main relies on.
std::vector<std::uint8_t> Lit(const io::Image& img) {
    io::Image rgba = img.Model == io::ColorModel::Gray ? img : io::ToRGBA(img);
    int w = img.Width(), h = img.Height();
    std::vector<std::uint8_t> out(std::size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The picture's bounds need not start at zero, so their corner is added on reading,
            // while the result counts from (0, 0).
            std::size_t o = rgba.Offset(x + rgba.Bounds.X0, y + rgba.Bounds.Y0);
            out[std::size_t(y) * w + x] = rgba.Pix[o] > 127;
        }
    return out;
}

// main sets these options before it reads a layer; Show and Unsupported only read them.
bool verbose = false;
bool areas = false;
long minPixels = 1;
int showRadius = 0;

// Prints a square of 2R + 1 rows and columns around (cx, cy). Places outside the picture become
// blanks, so the columns stay aligned at its edges.
void Show(const std::vector<std::uint8_t>& cur, const std::vector<std::uint8_t>& below, int w, int h, long cx,
          long cy) {
    for (long y = cy - showRadius; y <= cy + showRadius; y++) {
        std::string row = "    ";
        for (long x = cx - showRadius; x <= cx + showRadius; x++) {
            if (x < 0 || y < 0 || x >= w || y >= h) {
                row += ' ';
                continue;
            }
            const std::size_t q = std::size_t(y) * w + x;
            row += cur[q] && below[q] ? '+' : cur[q] ? '#' : below[q] ? 'o' : '.';
        }
        std::printf("%s\n", row.c_str());
    }
}

// Flood-fills each lit region of cur with its own number and counts those that nowhere meet a lit
// pixel of below. Both masks must be w * h, as one index serves both; label 0 means not yet
// visited.
int Unsupported(const std::vector<std::uint8_t>& cur, const std::vector<std::uint8_t>& below, int w, int h) {
    std::vector<int> label(cur.size(), 0);
    std::vector<int> stack;
    int count = 0, next = 0;
    for (int start = 0; start < int(cur.size()); start++) {
        if (!cur[start] || label[start]) continue;
        next++;
        bool supported = false;
        long sx = 0, sy = 0, area = 0;
        stack.push_back(start);
        // Pixels are labelled when pushed, not when popped, so none enters the stack twice and
        // area counts each once.
        label[start] = next;
        while (!stack.empty()) {
            int p = stack.back();
            stack.pop_back();
            // The fill goes on after support is found: pixels left unlabelled would later start a
            // region of their own and might pass for an island.
            if (below[p]) supported = true;
            int x = p % w, y = p / w;
            sx += x, sy += y, area++;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int nx = x + dx, ny = y + dy;
                    // Without this test a step off the right edge would land in the next row: with
                    // w = 10, (10, 2) gives index 30, which is pixel (0, 3).
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    int q = ny * w + nx;
                    if (cur[q] && !label[q]) {
                        label[q] = next;
                        stack.push_back(q);
                    }
                }
        }
        if (!supported && area >= minPixels) {
            count++;
            // The place is the mean of the region's pixels, rounded down, so for a ring or a
            // crescent it can lie off the island itself.
            if (verbose) std::printf("  island at pixel (%ld, %ld), %ld pixels\n", sx / area, sy / area, area);
            if (verbose && showRadius > 0) Show(cur, below, w, h, sx / area, sy / area);
        }
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    for (;;) {
        // Flags are looked for only while another argument follows, so the last one is always left
        // as the file.
        std::string flag = argc >= 3 ? argv[1] : "";
        if (flag == "-v" || flag == "-a") {
            (flag == "-v" ? verbose : areas) = true;
            argv++, argc--;
        } else if (flag == "-s" && argc >= 4) {
            showRadius = std::clamp(std::atoi(argv[2]), 0, 60);
            argv += 2, argc -= 2;
        } else if (flag == "-m" && argc >= 4) {
            minPixels = std::max(1L, std::atol(argv[2]));
            argv += 2, argc -= 2;
        } else {
            break;
        }
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: island_count [-v] [-a] [-m N] [-s R] FILE.sl1\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    io::ZipBytes zip(bytes);
    auto names = zip.Names();
    std::vector<std::pair<std::string, std::size_t>> layers;
    for (std::size_t i = 0; i < names.size(); i++) {
        const std::string& n = names[i];
        if (n.size() > 4 && n.ends_with(".png") && n.find("thumbnail") == std::string::npos &&
            n.find('/') == std::string::npos)
            layers.push_back({n, i});
    }
    // Names compare as text, so this is layer order only if their numbers have equal width:
    // "10.png" sorts before "2.png". The index keeps each name tied to its zip entry.
    std::sort(layers.begin(), layers.end());
    std::vector<std::uint8_t> below;
    int w = 0, h = 0, total = 0, layer = 0;
    std::string starts;
    for (auto& [name, idx] : layers) {
        std::string png = zip.Read(idx, 1ull << 30);
        io::Image img = io::DecodePNG({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
        auto lit = Lit(img);
        if (areas) std::printf("layer %d lit %zu\n", layer, std::size_t(std::count(lit.begin(), lit.end(), 1)));
        // Masks of different sizes can't share an index, so such a layer is not compared, yet it
        // still becomes the one below for the next.
        if (layer > 0 && img.Width() == w && img.Height() == h) {
            if (verbose) std::printf("layer %d\n", layer);
            int n = Unsupported(lit, below, w, h);
            if (n) starts += fmt::format(" {}:{}", layer, n);
            total += n;
        }
        w = img.Width(), h = img.Height();
        below = std::move(lit);
        layer++;
    }
    std::printf("layers %d unsupported_islands %d\n", layer, total);
    if (!starts.empty()) std::printf("at layer:count%s\n", starts.c_str());
    return 0;
}
