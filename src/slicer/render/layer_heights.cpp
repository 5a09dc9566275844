/*
 * Works out the list of layer heights in two ways. ProcessMultiThickness expands a text of
 * height:thickness pairs. PlanAdaptive samples the model at a fine step, lets three kinds of
 * passes mark samples as layer borders, and turns the marked ones into heights above the support
 * layers. The passes share the samples' use flags and respect earlier marks, so their order shapes
 * the result.
 */
#include "slicer/render/layer_heights.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string>

namespace stiltwork::slicer {

namespace {

// Accepts the text only if the number fills it apart from outer spaces: " 0.5 " passes, while
// "0.5mm", an empty text, infinity and NaN are refused.
bool ParseFloat(std::string_view text, float& out) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.empty()) return false;
    // strtof needs a terminated string, which a string_view does not promise.
    std::string s(text);
    char* end = nullptr;
    out = std::strtof(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(out);
}

// Float division truncated to an integer; 0 where the quotient is not a finite number that
// fits an int.
int TruncDiv(float a, float b) {
    float q = a / b;
    // Converting a float outside the int range is undefined, so the bound lies below that range.
    // Division by zero ends here as well.
    if (!std::isfinite(q) || std::fabs(q) > 1e9f) return 0;
    return int(q);
}

}  // namespace

// Both z and s carry over from entry to entry; z starts at zMin and decides when to stop, while s
// starts at 0 and is what gets stored. With "1:500,2:250", zMin 0 and zMax 10, the result is 0.5,
// 1, 1.5, 1.75, 2, 2.25: a layer is added while z is still at or below the limit, so the last one
// may pass it.
std::vector<float> ProcessMultiThickness(std::string_view multi, float zMin, float zMax) {
    std::vector<float> out;
    float z = zMin;
    float s = 0;
    size_t pos = 0;
    while (pos <= multi.size()) {
        size_t comma = multi.find(',', pos);
        std::string_view entry = multi.substr(pos, comma == std::string_view::npos ? multi.npos : comma - pos);
        // Without a further comma, pos moves past the end and stops the loop.
        pos = comma == std::string_view::npos ? multi.size() + 1 : comma + 1;
        size_t colon = entry.find(':');
        if (colon == std::string_view::npos) continue;
        float height = 0, thickness = 0;
        if (!ParseFloat(entry.substr(0, colon), height) || !ParseFloat(entry.substr(colon + 1), thickness)) continue;
        if (thickness <= 0) continue;
        const float step = thickness / 1000;
        while (z <= zMax && z <= height) {
            s += step;
            out.push_back(s);
            z += step;
        }
    }
    return out;
}

namespace adaptive {

// Marks sample k, or a nearby one, if at least gap free samples lie on both sides. It looks at
// most maxGap - 1 samples away, so gap must be smaller than maxGap. With gap 2, maxGap 4, sample 0
// used and free samples after it, k = 2 has one free neighbour on the left, moves to 3 and is
// marked there.
bool tagForPrint(std::vector<adpLayer>& samples, int k, int gap, int maxGap) {
    const int n = int(samples.size());
    // The retries walk one way only (towards the side that lacks room), so n steps bound them.
    for (int tries = 0; tries <= n; ++tries) {
        if (k < 0 || k >= n || samples[size_t(k)].use) return false;
        int left = 0, right = 0;
        bool leftOpen = true, rightOpen = true;
        for (int i = 1; i < maxGap; ++i) {
            if (leftOpen) {
                if (k - i < 0 || samples[size_t(k - i)].use) leftOpen = false;
                else ++left;
            }
            if (rightOpen) {
                if (k + i >= n || samples[size_t(k + i)].use) rightOpen = false;
                else ++right;
            }
            if (left >= gap && right >= gap) {
                samples[size_t(k)].use = true;
                return true;
            }
        }
        // Too few free samples were seen on both sides together, so shifting k is not tried.
        if (left + right < 2 * gap) return false;
        if (left < gap) ++k;
        else if (right < gap) --k;
        else return false;
    }
    return false;
}

std::pair<int, float> chooseAdaptiveLayers(std::vector<adpLayer>& samples, int limit, int budget, int gap, int maxGap) {
    std::vector<int> order(samples.size());
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps samples of equal rate in order of height, which makes the choice
    // repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return samples[size_t(a)].rate > samples[size_t(b)].rate; });
    int i = 0, d = budget, total = 0;
    float x = 0;
    for (int j : order) {
        // Each time the budget runs out, the next share is smaller and i grows, which widens the
        // spacing below: a budget of 12 is followed by 6, 4 and 3.
        if (d < 1) {
            d = budget / (i + 2);
            i += 1;
        }
        x = samples[size_t(j)].rate;
        if (samples[size_t(j)].use) continue;
        int count = tagForPrint(samples, j, gap, maxGap) ? 1 : 0;
        bool usedBelow = false;
        for (int b = j - 1; b >= j - i - gap; --b) {
            if (b < 0 || samples[size_t(b)].use) {
                usedBelow = true;
                break;
            }
        }
        // Adds a second mark below when the samples between are free. For j = 20, i = 1 and gap =
        // 1, samples 19 and 18 must be free and 17 is tried with a gap of 2.
        if (!usedBelow) count += tagForPrint(samples, j - i - gap - 1, gap + i, maxGap) ? 1 : 0;
        d -= count;
        total += count;
        // Tested after adding, so with a limit of 0 or more the total can exceed it by up to two.
        if (total > limit) break;
    }
    return {total, x};
}

// Adds up the rates of neighbouring free samples and marks the middle of the run once the sum
// passes 2 * x. With x = 1 and rates of 0.5, the sum reaches 2.5 at index 4, index 2 is marked,
// and the run restarts at 2 for indexes 3 and 4.
int chooseCumulativeLayers(std::vector<adpLayer>& samples, int, int, float x) {
    int count = 0, run = 0;
    float sum = 0;
    for (int idx = 0; idx < int(samples.size()); ++idx) {
        if (samples[size_t(idx)].use) {
            sum = 0;
            run = 0;
            continue;
        }
        sum += samples[size_t(idx)].rate;
        ++run;
        if (sum > 2 * x) {
            int mid = idx - run / 2;
            if (!samples[size_t(mid)].use) {
                samples[size_t(mid)].use = true;
                ++count;
            }
            sum = 0;
            run = idx - mid;
        }
    }
    return count;
}

// Breaks up long free runs whatever their rates. With maxGap 4 and only sample 0 used, the run
// reaches 8 at index 8, index 4 is marked and 4 samples remain in the run. A used sample closes a
// run, and PlanAdaptive marks the last sample beforehand so that the final run is closed too.
int chooseBasicLayers(std::vector<adpLayer>& samples, int, int maxGap) {
    int count = 0, run = 0;
    auto mark = [&](int at) {
        if (at >= 0 && at < int(samples.size()) && !samples[size_t(at)].use) {
            samples[size_t(at)].use = true;
            ++count;
        }
    };
    for (int idx = 0; idx < int(samples.size()); ++idx) {
        if (samples[size_t(idx)].use) {
            if (run > maxGap) mark(idx - run / 2);
            run = 0;
            continue;
        }
        ++run;
        if (maxGap > 0 && run >= 2 * maxGap) {
            mark(idx - maxGap);
            run = maxGap;
        }
    }
    return count;
}

}  // namespace adaptive

AdaptivePlan PlanAdaptive(AdaptiveSettings s, const std::function<float(float h, float f)>& rateAt) {
    AdaptivePlan plan;
    if (s.Min <= 0) s.Min = 20;  // a negative minimum would never advance the sampling
    if (s.Max < s.Min) s.Max = 2 * s.Min;
    const float minT = float(s.Min), maxT = float(s.Max);
    // Half the minimum thickness, converted from thousandths: a minimum of 20 gives 0.01.
    const float f = minT / 2000;
    const float span = s.ZMax - s.Base;

    std::vector<adpLayer> samples;
    int id = 0;
    for (float h = s.Base + float(s.SupportLayerNumber * s.Thickness / 1000); h <= s.ZMax; h += 3 * f) {
        const float score = rateAt(h, f);
        // One score serves three neighbouring samples, matching the 3 * f step of the height.
        for (int k = 0; k < 3; ++k) samples.push_back({id++, score, false});
    }
    if (samples.empty()) return plan;
    plan.Enough = true;
    samples.front().use = true;
    samples.back().use = true;

    // For Min 20, Max 100 and a span of 50, m is 1041, o is 162, r is 40 and t is 10, the maximum
    // thickness counted in samples. Equal Min and Max divide by zero in r, which TruncDiv turns
    // into 0.
    const int m = TruncDiv(span, (minT + maxT) / 2500);
    const int o = int(0.3f * float(m - TruncDiv(span, maxT / 1000)));
    const int r = TruncDiv(float(o), (maxT - minT) / 2000 / f);
    const int t = TruncDiv(maxT / 1000, f);

    auto [a, x] = adaptive::chooseAdaptiveLayers(samples, o, r, 1, t);
    const int u = adaptive::chooseCumulativeLayers(samples, 1, t, x);
    const int v = adaptive::chooseBasicLayers(samples, 1, t);
    // The last pass gets what the others left of m; a negative rest ends it after its first free
    // sample.
    const int w = adaptive::chooseAdaptiveLayers(samples, m - a - u - v, r, 1, t).first;
    plan.A = a, plan.U = u, plan.V = v, plan.W = w, plan.M = m;

    for (int j = 1; j <= s.SupportLayerNumber; ++j) plan.Heights.push_back(float(s.Thickness * j / 1000));
    const float supportTop = float(s.Thickness * s.SupportLayerNumber / 1000);
    // Samples are stored by rising id, so the heights come out in ascending order. With f at 0.01,
    // id 9 lies 0.1 above the support layers.
    for (const adpLayer& sample : samples)
        if (sample.use) plan.Heights.push_back(float(sample.id + 1) * f + supportTop);
    return plan;
}

}  // namespace stiltwork::slicer
