// Layer-height planning: multi-thickness bands and the adaptive passes.
#include "slicer/render/layer_heights.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace stiltwork::slicer {
namespace {

TEST(RenderMultiThickness, BandsFollowFloatAccumulation) {
    auto h = ProcessMultiThickness("5:100,10:50", 0, 10);
    // Reference: the same float32 accumulation, written out.
    std::vector<float> want;
    float z = 0, s = 0;
    while (z <= 10 && z <= 5) s += 0.1f, want.push_back(s), z += 0.1f;
    while (z <= 10 && z <= 10) s += 0.05f, want.push_back(s), z += 0.05f;
    EXPECT_EQ(h, want);
    ASSERT_GT(h.size(), 140u);
    EXPECT_NEAR(h[0], 0.1f, 1e-6);
    EXPECT_NEAR(h[1] - h[0], 0.1f, 1e-5);
    EXPECT_NEAR(h.back() - h[h.size() - 2], 0.05f, 1e-5);
    EXPECT_NEAR(h.back(), 10.0f, 0.06f);
}

TEST(RenderMultiThickness, IgnoresEntriesWithoutColonOrThickness) {
    EXPECT_TRUE(ProcessMultiThickness("", 0, 10).empty());
    EXPECT_TRUE(ProcessMultiThickness("5,10", 0, 10).empty());
    EXPECT_TRUE(ProcessMultiThickness("5:0,6:-50,x:50", 0, 10).empty()) << "must not hang either";
    EXPECT_EQ(ProcessMultiThickness("1:500", 0, 10).size(), 3u);  // z = 0, 0.5, 1.0
}

std::vector<adpLayer> Samples(std::initializer_list<int> used, int n) {
    std::vector<adpLayer> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out[size_t(i)].id = i;
    for (int u : used) out[size_t(u)].use = true;
    return out;
}

TEST(RenderAdaptive, TagForPrintKeepsGapsOrShiftsTowardsRoom) {
    struct Case {
        std::initializer_list<int> used;
        int n, k, gap, maxGap;
        bool ok;
        int marked;
    };
    const Case cases[] = {
        {{0, 10}, 11, 5, 1, 4, true, 5},    // room on both sides
        {{0, 10}, 11, 1, 2, 6, true, 3},    // too close to 0: shifted right until 2 free each side
        {{0, 10}, 11, 9, 2, 6, true, 7},    // too close to 10: shifted left
        {{0, 3}, 4, 1, 2, 6, false, -1},    // no room for gaps of 2
        {{0, 10}, 11, 0, 1, 4, false, -1},  // already used
        {{0, 10}, 11, -1, 1, 4, false, -1},
    };
    for (const Case& c : cases) {
        auto s = Samples(c.used, c.n);
        EXPECT_EQ(adaptive::tagForPrint(s, c.k, c.gap, c.maxGap), c.ok) << "k=" << c.k;
        if (c.marked >= 0) {
            EXPECT_TRUE(s[size_t(c.marked)].use) << "k=" << c.k;
        }
        int count = 0;
        for (auto& x : s) count += x.use;
        EXPECT_EQ(count, int(c.used.size()) + (c.ok ? 1 : 0));
    }
}

TEST(RenderAdaptive, BasicLayersBoundEveryGap) {
    auto s = Samples({0, 99}, 100);
    adaptive::chooseBasicLayers(s, 1, 6);
    int last = 0;
    for (int i = 1; i < 100; ++i) {
        if (!s[size_t(i)].use) continue;
        EXPECT_LE(i - last, 7) << "gap ending at " << i;
        last = i;
    }
    EXPECT_EQ(last, 99);
}

TEST(RenderAdaptive, ThinLayersGoWhereDetailIs) {
    // A 10 mm part with a detailed band from 6 to 7 mm: no millimetre gets more layer tops than
    // that band, the gaps stay within the largest thickness, and the total meets the target.
    AdaptiveSettings s{.Min = 0, .Max = 0, .Base = 0, .ZMax = 10, .Thickness = 50, .SupportLayerNumber = 2};
    auto plan = PlanAdaptive(s, [](float h, float) { return h > 6 && h < 7 ? 50.0f : 1.0f; });
    ASSERT_TRUE(plan.Enough);
    ASSERT_GE(plan.Heights.size(), 3u);
    EXPECT_FLOAT_EQ(plan.Heights[0], 0.05f);  // support layers keep the profile thickness
    EXPECT_FLOAT_EQ(plan.Heights[1], 0.10f);
    EXPECT_EQ(plan.M, 416) << "10 mm over the mean of 20 and 40 µm";
    EXPECT_NEAR(double(plan.Heights.size()), plan.M, plan.M * 0.05);
    int band[10] = {};
    for (size_t i = 2; i < plan.Heights.size(); ++i) {
        EXPECT_GT(plan.Heights[i], plan.Heights[i - 1]);
        // Max 0 becomes 2 × 20 µm; a run of unused grid steps never exceeds it by more than one step.
        EXPECT_LE(plan.Heights[i] - plan.Heights[i - 1], 0.05f + 1e-4f);
        band[std::min(9, int(plan.Heights[i]))]++;
    }
    for (int b = 0; b < 10; ++b) EXPECT_LE(band[b], band[6]) << "millimetre " << b;
    EXPECT_GT(band[6], band[8]);

    AdaptiveSettings tooLow{.Base = 0, .ZMax = 0.05f, .Thickness = 50, .SupportLayerNumber = 2};
    EXPECT_FALSE(PlanAdaptive(tooLow, [](float, float) { return 1.0f; }).Enough);
}

}  // namespace
}  // namespace stiltwork::slicer
