// The slice command with supports: the layers below the lifted model show the supports, a
// support configuration that cannot be built is refused before any work, and figurines print
// with nothing starting in mid-air.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/run_slice.hpp"
#include "printfile/registry.hpp"
#include "support/paths.hpp"

namespace stiltwork::app {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::OcctModel;
using stiltwork::testing::TempDir;
using testing::Slice;

// Lit pixels of a layer of the print file.
std::size_t LitPixels(const printfile::Printable& p, int layer) {
    auto img = p.LayerImage(layer);
    std::size_t n = 0;
    for (std::uint8_t v : img.pixels) n += v > 127;
    return n;
}

// Regions of at least minPixels lit pixels (8-connected, above half grey) of a layer that touch
// no lit pixel of the layer below: they would print onto nothing.
int MidAirRegions(const printfile::GrayImage& cur, const printfile::GrayImage& below, int minPixels) {
    const int w = cur.width, h = cur.height;
    std::vector<int> label(std::size_t(w) * h, 0);
    std::vector<int> stack;
    int count = 0, next = 0;
    for (int start = 0; start < w * h; start++) {
        if (cur.pixels[start] <= 127 || label[start]) continue;
        ++next;
        bool held = false;
        int area = 0;
        stack.push_back(start);
        label[start] = next;
        while (!stack.empty()) {
            int p = stack.back();
            stack.pop_back();
            area++;
            held = held || below.pixels[p] > 127;
            int x = p % w, y = p / w;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    int q = ny * w + nx;
                    if (cur.pixels[q] > 127 && !label[q]) label[q] = next, stack.push_back(q);
                }
        }
        count += !held && area >= minPixels;
    }
    return count;
}

// A figurine of CGAL's demo meshes (Debian libcgal-demo) as a binary STL: longest side 40 mm,
// resting on z = 0, its Y axis up (standing) or its Z axis up (lying). Empty when the archive
// is not there.
fs::path Figurine(const std::string& name, bool lying, const fs::path& dir) {
    const char* archive = "/usr/share/doc/libcgal-dev/data.tar.gz";
    if (!fs::exists(archive)) return {};
    std::string cmd = std::string("tar -xzOf ") + archive + " data/meshes/" + name + ".off";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return {};
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    pclose(pipe);
    std::istringstream in(text);
    std::string word;
    in >> word;  // OFF
    std::size_t nv = 0, nf = 0, ne = 0;
    in >> nv >> nf >> ne;
    std::vector<std::array<float, 3>> v(nv);
    for (auto& p : v) {
        float x, y, z;
        in >> x >> y >> z;
        p = lying ? std::array<float, 3>{x, y, z} : std::array<float, 3>{x, -z, y};
    }
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const auto& p : v)
        for (int i = 0; i < 3; i++) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
    float s = 40 / std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    std::vector<std::array<std::uint32_t, 3>> tris;
    for (std::size_t f = 0; f < nf; f++) {
        std::size_t k = 0;
        in >> k;
        std::vector<std::uint32_t> idx(k);
        for (auto& i : idx) in >> i;
        for (std::size_t i = 1; i + 1 < k; i++) tris.push_back({idx[0], idx[i], idx[i + 1]});
    }
    if (!in) return {};
    fs::path out = dir / (name + (lying ? "-lying.stl" : "-standing.stl"));
    std::ofstream stl(out, std::ios::binary);
    char header[80] = {};
    stl.write(header, 80);
    std::uint32_t n = std::uint32_t(tris.size());
    stl.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& t : tris) {
        float rec[12] = {};
        for (int c = 0; c < 3; c++) {
            const auto& p = v[t[c]];
            rec[3 + 3 * c] = (p[0] - (lo[0] + hi[0]) / 2) * s;
            rec[4 + 3 * c] = (p[1] - (lo[1] + hi[1]) / 2) * s;
            rec[5 + 3 * c] = (p[2] - lo[2]) * s;
        }
        stl.write(reinterpret_cast<const char*>(rec), sizeof rec);
        stl.write("\0\0", 2);
    }
    return out;
}

// Figurines whose snouts, horns and tails started in mid-air with the points alone: with the
// default supports no region of 4 pixels or more starts in mid-air on a 47.25 um screen at
// 0.05 mm layers.
TEST(SliceCommand, FigurinesStartNothingInMidAir) {
    TempDir tmp;
    const fs::path machine = tmp / "machine.json", profile = tmp / "profile.json";
    std::ofstream(machine) << R"({"Name": "Figurines", "ProjectorWidth": 960, "ProjectorHeight": 960, )"
                              R"("XYRes": 47.25, "YRes": 47.25})";
    std::ofstream(profile) << R"({"Title": "50 um", "Depth": 50, "CureTime": 8, "SupportCureTime": 40, )"
                              R"("SupportLayerNumber": 4, "FillColor": "#ffffff", "BlankColor": "#000000"})";
    struct Case {
        const char* name;
        bool lying;
    };
    for (const Case& c : {Case{"cow", true}, Case{"bull", false}, Case{"diplodocus", false}}) {
        fs::path model = Figurine(c.name, c.lying, tmp.path());
        if (model.empty()) GTEST_SKIP() << "CGAL's demo meshes (libcgal-demo) are not installed";
        const fs::path out = tmp / (model.stem().string() + ".sl1");
        ASSERT_EQ(Slice({model.string(), "--machine", machine.string(), "--profile", profile.string(), "--supports",
                         "--baseplate", "-o", out.string()}),
                  0)
            << c.name;
        auto p = printfile::NewFormat(out.string(), {}).Printable();
        int midair = 0;
        printfile::GrayImage below = p->LayerImage(0);
        for (int l = 1; l < p->Size().Layers; l++) {
            printfile::GrayImage cur = p->LayerImage(l);
            midair += MidAirRegions(cur, below, 4);
            below = std::move(cur);
        }
        EXPECT_EQ(midair, 0) << model.stem();
    }
}

TEST(SliceCommand, SupportsLiftTheModelAndAreSlicedWithIt) {
    TempDir tmp;
    const std::string model = OcctModel("bearing.stl").string();
    const fs::path plain = tmp / "plain.sl1", supported = tmp / "supported.sl1";
    ASSERT_EQ(Slice({model, "--printer", "sl1", "--scale", "0.3", "--layer-height", "0.1", "-o", plain.string()}), 0);
    ASSERT_EQ(Slice({model, "--printer", "sl1", "--scale", "0.3", "--layer-height", "0.1", "--supports",
                     "--baseplate", "-o", supported.string()}),
              0);
    auto a = printfile::NewFormat(plain.string(), {}).Printable();
    auto b = printfile::NewFormat(supported.string(), {}).Printable();
    // Lifted by 5 mm: about 50 more layers at 0.1 mm, and the lowest ones are supports only.
    EXPECT_NEAR(b->Size().Layers - a->Size().Layers, 50, 2);
    EXPECT_GT(LitPixels(*b, 0), 0u);
    EXPECT_GT(LitPixels(*b, 30), 0u);

    const fs::path cfg = tmp / "bad.json";
    std::ofstream(cfg) << R"({"Min_dist": 0})";
    EXPECT_EQ(Slice({model, "--printer", "sl1", "--scale", "0.3", "--supports", "--support-config", cfg.string(),
                     "-o", (tmp / "x.sl1").string()}),
              1);
    EXPECT_FALSE(fs::exists(tmp / "x.sl1"));
}

}  // namespace
}  // namespace stiltwork::app
