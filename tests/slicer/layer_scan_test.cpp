// The layer check of finished layer images: islands under 8-connectivity, islands with nothing
// lit below them, lit area with grey pixels by their brightness, and faint specks left out,
// against a plain pixel flood fill on random pictures.
#include "slicer/job/layer_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace stiltwork::slicer::job {
namespace {

// '#' full light, '+' half, '.' dark.
std::vector<std::uint8_t> Picture(const std::vector<std::string>& rows) {
    std::vector<std::uint8_t> out;
    for (const auto& row : rows)
        for (char c : row) out.push_back(c == '#' ? 255 : c == '+' ? 128 : 0);
    return out;
}

LayerScan Scan(const std::vector<std::uint8_t>& layer, const std::vector<std::uint8_t>* below, int w, int h,
               double pixelArea = 1) {
    LayerRuns runs = RunsOf(layer, w, h, std::size_t(w));
    if (!below) return ScanLayer(runs, nullptr, pixelArea);
    LayerRuns under = RunsOf(*below, w, h, std::size_t(w));
    return ScanLayer(runs, &under, pixelArea);
}

TEST(LayerScan, IslandsSupportAndFaintSpecks) {
    const int w = 6, h = 4;
    const auto layer = Picture({"##....", "##..#.", ".....+", "......"});
    LayerScan s = Scan(layer, nullptr, w, h, 0.01);
    EXPECT_EQ(s.Islands, 2);      // the diagonal pair is one island
    EXPECT_EQ(s.Unsupported, 0);  // the first layer stands on the plate
    EXPECT_NEAR(s.LitArea, (4 + 1 + 128 / 255.0) * 0.01, 1e-9);
    EXPECT_NEAR(s.LargestIsland, 0.04, 1e-9);
    EXPECT_NEAR(s.SmallestIsland, (1 + 128 / 255.0) * 0.01, 1e-9);

    struct Case {
        std::vector<std::string> below;
        int unsupported;
    } cases[] = {
        {{".#....", "......", "......", "......"}, 1},  // only the square stands on something
        {{"......", "......", ".....#", "......"}, 1},  // only the diagonal pair does
        {{"#.....", "......", ".....#", "......"}, 0},
        {{"......", "......", "......", "######"}, 2},  // light below, but under neither island
    };
    for (const auto& c : cases) {
        const auto below = Picture(c.below);
        EXPECT_EQ(Scan(layer, &below, w, h).Unsupported, c.unsupported) << c.below[0] << "|" << c.below[2];
    }

    auto speck = Picture({"##....", "##....", "......", "......"});
    speck[3 * w + 4] = 20;  // an edge's faint grey, apart from the square
    const auto dark = Picture({"......", "......", "......", "......"});
    s = Scan(speck, &dark, w, h);
    EXPECT_EQ(s.Islands, 1);
    EXPECT_EQ(s.Unsupported, 1);
    EXPECT_NEAR(s.LitArea, 4 + 20 / 255.0, 1e-9);
}

struct Reference {
    int islands = 0, unsupported = 0;
    double area = 0, largest = 0, smallest = 0;
};

Reference FloodFill(const std::vector<std::uint8_t>& g, int w, int h, const std::vector<std::uint8_t>& below) {
    Reference r;
    std::vector<std::uint8_t> seen(g.size());
    r.smallest = 1e300;
    for (int i = 0; i < w * h; ++i) {
        if (!g[i] || seen[i]) continue;
        double sum = 0;
        bool supported = false;
        std::vector<int> stack{i};
        seen[i] = 1;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            sum += g[p];
            supported = supported || below[p];
            const int x = p % w, y = p / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy, q = ny * w + nx;
                    if (nx >= 0 && nx < w && ny >= 0 && ny < h && g[q] && !seen[q]) {
                        seen[q] = 1;
                        stack.push_back(q);
                    }
                }
        }
        r.area += sum / 255;
        if (sum < 127.5) continue;
        ++r.islands;
        r.largest = std::max(r.largest, sum / 255);
        r.smallest = std::min(r.smallest, sum / 255);
        if (!supported) ++r.unsupported;
    }
    if (!r.islands) r.smallest = 0;
    return r;
}

// Islands that start in mid-air come with their places, largest first: the box, and a lit pixel
// near the middle (on the ring itself for a ring, whose middle is dark).
TEST(LayerScan, IslandsInMidAirHaveTheirPlaces) {
    const int w = 9, h = 6;
    const auto layer = Picture({"#####....", "#...#..##", "#...#..##", "#####....", ".........", "##......."});
    const auto below = Picture({".........", ".........", ".........", ".........", ".........", "##......."});
    LayerScan s = Scan(layer, &below, w, h, 0.5);
    ASSERT_EQ(s.Unsupported, 2);
    ASSERT_EQ(s.Starts.size(), 2u);
    const IslandPlace& ring = s.Starts[0];
    EXPECT_EQ(ring.Area, 14 * 0.5);
    EXPECT_EQ(std::vector<int>({ring.MinX, ring.MinY, ring.MaxX, ring.MaxY}), std::vector<int>({0, 0, 4, 3}));
    EXPECT_EQ(layer[std::size_t(ring.Y * w + ring.X)], 255) << ring.X << "," << ring.Y;
    const IslandPlace& square = s.Starts[1];
    EXPECT_EQ(std::vector<int>({square.MinX, square.MinY, square.MaxX, square.MaxY}), std::vector<int>({7, 1, 8, 2}));
    EXPECT_TRUE(Scan(layer, nullptr, w, h).Starts.empty());  // the first layer stands on the plate
}

TEST(LayerScan, AgreesWithAPixelFloodFill) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 600; ++round) {
        // Every other picture is made of long runs, as layers are: dark and fully lit stretches
        // of up to 80 pixels, the lengths the check skips through a word at a time.
        const bool runs = round % 2 == 1;
        const int w = runs ? 40 + int(unit(random) * 200) : 5 + int(unit(random) * 30);
        const int h = 3 + int(unit(random) * 20);
        const double density = 0.2 + unit(random) * 0.5;
        std::vector<std::uint8_t> layer(std::size_t(w * h)), below(std::size_t(w * h));
        auto pixel = [&] {
            return unit(random) < density ? (unit(random) < 0.8 ? 255 : std::uint8_t(1 + unit(random) * 254)) : 0;
        };
        for (std::size_t i = 0; i < layer.size();) {
            const std::uint8_t v = pixel();
            std::size_t n = runs ? 1 + std::size_t(unit(random) * 80) : 1;
            for (; n > 0 && i < layer.size(); --n) layer[i++] = v;
        }
        for (auto& v : below) v = unit(random) < 0.1 ? 255 : 0;
        const Reference want = FloodFill(layer, w, h, below);
        const LayerScan got = Scan(layer, &below, w, h);
        ASSERT_EQ(got.Islands, want.islands) << "round " << round;
        ASSERT_EQ(got.Unsupported, want.unsupported) << "round " << round;
        ASSERT_NEAR(got.LitArea, want.area, 1e-6) << "round " << round;
        ASSERT_NEAR(got.LargestIsland, want.largest, 1e-6) << "round " << round;
        ASSERT_NEAR(got.SmallestIsland, want.smallest, 1e-6) << "round " << round;
    }
}

// A layer drawn into a reused canvas says which box it lit; the check reads only that box. Its
// runs must be the runs of a scan over every pixel, for the painted box, wider ones, the whole
// picture and an empty box over a dark picture.
TEST(LayerScan, ALitBoxGivesTheRunsOfTheWholePicture) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(0, 3);
    const int w = 83, h = 29;
    std::vector<std::uint8_t> layer(std::size_t(w * h), 0);
    const LitBox painted{9, 4, 70, 25};
    for (int y = painted.y0; y < painted.y1; ++y)
        for (int x = painted.x0; x < painted.x1; ++x) layer[std::size_t(y * w + x)] = std::uint8_t(value(random) * 85);
    const LayerRuns all = RunsOf(layer, w, h, std::size_t(w));
    for (LitBox box : {painted, LitBox{0, 2, 80, 29}, LitBox{0, 0, w, h}, LitBox{-4, -4, w + 9, h + 9}}) {
        const LayerRuns boxed = RunsOf(layer, w, h, std::size_t(w), box);
        EXPECT_EQ(boxed.Start, all.Start);
        EXPECT_EQ(boxed.End, all.End);
        EXPECT_EQ(boxed.Sum, all.Sum);
        EXPECT_EQ(boxed.RowFirst, all.RowFirst);
    }
    const std::vector<std::uint8_t> dark(std::size_t(w * h), 0);
    const LayerRuns none = RunsOf(dark, w, h, std::size_t(w), LitBox{5, 5, 5, 5});
    EXPECT_TRUE(none.Start.empty());
    EXPECT_EQ(none.RowFirst, RunsOf(dark, w, h, std::size_t(w)).RowFirst);
}

// Layers handed in out of order, as the workers finish them, are checked in order: each against
// the one below it; a layer the check cannot read leaves no result.
TEST(LayerScan, LayersAreCheckedAgainstTheLayerBelow) {
    const int w = 4, h = 2;
    const std::vector<std::vector<std::string>> layers = {
        {"##..", "...."}, {"##..", "...#"}, {"....", "...#"}, {"#...", "...."}, {"#...", "...."},
    };
    LayerChecker checker(1.0);
    for (int n : {2, 1, 4, 3, 5}) {
        const auto pix = Picture(layers[std::size_t(n - 1)]);
        checker.Add(n, pix.data(), w, h, std::size_t(w), false);
        if (n == 2) {
            EXPECT_FALSE(checker.Result(1));  // layer 1 has not come yet
        }
    }
    auto scans = checker.Result(5);
    ASSERT_TRUE(scans);
    const int unsupported[] = {0, 1, 0, 1, 0};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*scans)[i].Unsupported, unsupported[i]) << i;
    EXPECT_EQ((*scans)[1].Islands, 2);
    EXPECT_EQ((*scans)[2].Islands, 1);
    EXPECT_FALSE(checker.Result(6));

    // RGBA pictures count by their brightest channel.
    LayerChecker colour(1.0);
    const std::uint8_t rgba[] = {0, 0, 255, 255, 0, 0, 0, 255};
    colour.Add(1, rgba, 2, 1, 8, true);
    ASSERT_TRUE(colour.Result(1));
    EXPECT_EQ((*colour.Result(1))[0].Islands, 1);
    EXPECT_NEAR((*colour.Result(1))[0].LitArea, 1.0, 1e-9);
    colour.GiveUp();
    EXPECT_FALSE(colour.Result(1));
}

}  // namespace
}  // namespace stiltwork::slicer::job
