/*
 * Checks the limits that must hold before slicing starts: machine and profile values, mesh extent
 * and layer count, and the measure of how crowded a mesh's corners are. The settings and mesh
 * tests start from one valid machine and profile, spoil a value and compare the whole refusal
 * text, so rewording a message or moving a limit breaks them. The corner tests build small index
 * meshes and compare the count with figures worked out by hand or by a plain map.
 */
#include "slicer/settings_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "geometry/tris.hpp"

namespace stiltwork::slicer {
namespace {

plate::Configuration Machine() {
    plate::Configuration m;
    m.ProjectorWidth = 2560;
    m.ProjectorHeight = 1440;
    m.XYRes = 47.25;
    m.PreviewWidth = 200;
    m.PreviewHeight = 100;
    return m;
}

// The layer-count case relies on this depth: a different one changes both the expected count and
// the depth quoted in its message.
plate::profile::Struct Profile() {
    plate::profile::Struct p;
    p.Depth = 50;
    return p;
}

// The message of the check's refusal, or "" when it passes.
std::string Refusal(const plate::Configuration& m, const plate::profile::Struct& p) {
    // Only Error is turned into text; an exception of another type escapes and fails the calling
    // test.
    try {
        CheckSliceSettings(m, p);
        return {};
    } catch (const Error& e) {
        return e.what();
    }
}

TEST(CheckSliceSettings, RefusesValuesOutOfRangeNamingTheFieldAndRange) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // A std::function, because one case captures `inf` and so can't be a plain function
        // pointer.
        std::function<void(plate::Configuration&, plate::profile::Struct&)> change;
        std::string message;
    };
    // Some rows also fix which check speaks. XYRes = 1e-9 lies within 0 to 1000 and is refused
    // only as a pixel size. PreviewWidth = 100000 would also exceed the product limit with a
    // height of 100, yet the width is named. 4000 × 4000 passes both single limits and fails on
    // the product, 16000000.
    const Case cases[] = {
        {[](auto& m, auto&) { m.ProjectorWidth = 0; }, "ProjectorWidth must be between 1 and 16384 pixels, not 0"},
        {[](auto& m, auto&) { m.ProjectorHeight = -1; }, "ProjectorHeight must be between 1 and 16384 pixels, not -1"},
        {[](auto& m, auto&) { m.ProjectorWidth = 1 << 30; },
         "ProjectorWidth must be between 1 and 16384 pixels, not 1073741824"},
        {[](auto& m, auto&) { m.XYRes = -50; }, "XYRes must be between 0 and 1000 µm, not -50"},
        {[](auto& m, auto&) { m.XYRes = 1e9; }, "XYRes must be between 0 and 1000 µm, not 1000000000"},
        {[](auto& m, auto&) { m.XYRes = 1e-9; }, "pixel size in X must be between 1 and 1000 µm, not 1e-09"},
        {[&](auto& m, auto&) { m.YRes = inf; }, "YRes must be between 0 and 1000 µm, not inf"},
        {[](auto& m, auto&) { m.PreviewWidth = 100000; }, "PreviewWidth must be between 0 and 4096 pixels, not 100000"},
        {[](auto& m, auto&) { m.PreviewWidth = m.PreviewHeight = 4000; },
         "PreviewWidth × PreviewHeight must be between 0 and 157286 pixels, not 16000000"},
        {[](auto&, auto& p) { p.Depth = -100; }, "Depth must be between 0 and 1000 µm, not -100"},
        {[](auto&, auto& p) { p.ZResPerc = -100; }, "ZResPerc must be between -90 and 1000 %, not -100"},
        {[](auto&, auto& p) { p.SupportLayerNumber = -3; }, "SupportLayerNumber must be between 0 and 100000, not -3"},
        {[](auto&, auto& p) { p.ImageRotate = static_cast<geometry::Rotation>(9); },
         "ImageRotate must be between 0 and 3, not 9"},
        {[](auto&, auto& p) { p.Offset = std::nan(""); }, "Offset must be between -1000 and 1000 mm, not nan"},
    };
    // Each case gets a fresh pair, so one spoiled value can't hide behind an earlier one.
    for (const auto& c : cases) {
        auto m = Machine();
        auto p = Profile();
        c.change(m, p);
        EXPECT_EQ(Refusal(m, p), c.message);
    }
    // Zero pixel sizes and depths mean the defaults of 100 µm, as they always have.
    auto m = Machine();
    auto p = Profile();
    m.XYRes = 0;
    p.Depth = 0;
    EXPECT_EQ(Refusal(m, p), "");
    EXPECT_EQ(Refusal(Machine(), Profile()), "");
}

TEST(CheckSliceMesh, RefusesFarCoordinatesAndTooManyLayers) {
    EXPECT_NO_THROW(CheckSliceMesh(geometry::Boundaries(-10, 10, -10, 10, 0, 40), Profile()));
    EXPECT_NO_THROW(CheckSliceMesh(geometry::Boundaries(), Profile()));  // an empty mesh
    // The text matters as well as the throw, hence the try block; FAIL ends the test if the call
    // returns normally.
    try {
        CheckSliceMesh(geometry::Boundaries(-1e38f, 10, -10, 10, 0, 40), Profile());
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "mesh XMin must be between -100000 and 100000 mm, not -1e+38");
    }
    try {
        // 6000 mm / 0.05 mm is 120000 steps, and the expected count is one more. The coordinates
        // stay within their own limit, so the layer count is what gets refused.
        CheckSliceMesh(geometry::Boundaries(0, 1, 0, 1, 0, 6000), Profile());  // 120 001 layers of 50 µm
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "layer count must be at most 100000, not 120001 (a model 6000 mm high at a layer depth of 50 µm)");
    }
}

// The work check counts, over every place a corner is used, the square of the triangles using
// it: the same for a mesh welded or not, -0 as +0, unused vertices and indices past the end
// left out, and right across the many small groups it sums a large mesh in.
TEST(CornerPairs, CountsEachPlaceOnceWhateverItsVertices) {
    // A welded n × n grid of quads on 0.5 mm steps, and the same triangles with corners of their own.
    auto grid = [](int n, bool welded) {
        geometry::Tris t;
        // Matches the push order below, j running fastest: for n = 3 a row holds 4 vertices and
        // at(1, 2) is 6.
        auto at = [n](int i, int j) { return std::uint32_t(i * (n + 1) + j); };
        // Multiples of 0.5 and 0.25 are exact in float, so equal places compare equal bit for bit.
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) t.V.push_back({0.5f * float(i), 0.5f * float(j), 0.25f * float((i + j) % 3)});
        // Both triangles of a quad share the diagonal from (i, j) to (i+1, j+1), so an inner grid
        // point is used by 6 triangles and adds 36 to the sum.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                t.T.insert(t.T.end(),
                           {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        if (welded) return t;
        geometry::Tris loose;
        for (std::uint32_t id : t.T) {
            loose.T.push_back(std::uint32_t(loose.V.size()));
            loose.V.push_back(t.V[id]);
        }
        return loose;
    };
    // The sum straight from its definition.
    auto expected = [](const geometry::Tris& t) {
        std::map<std::array<float, 3>, double> uses;
        for (std::uint32_t id : t.T)
            if (id < t.V.size()) uses[{t.V[id].X + 0.0f, t.V[id].Y + 0.0f, t.V[id].Z + 0.0f}] += 1;
        double pairs = 0;
        for (const auto& [place, k] : uses) pairs += k * k;
        return pairs;
    };
    geometry::Tris signs;
    signs.V = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-0.0f, 0, 0}, {1, 1, 0}, {5, 5, 5}};
    // By place: the origin is used twice (ids 0 and 3), (1,0,0) twice, (0,1,0) three times and
    // (1,1,0) once, giving 4 + 4 + 9 + 1 = 18. Only the corner with id 7 drops out; the other two
    // corners of its triangle still count.
    signs.T = {0, 1, 2, 3, 4, 2, 7, 1, 2};  // 3 is 0 with a sign; 5 is unused; 7 points past the end
    geometry::Tris copies;
    copies.V = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Three places with 5000 uses each: the square grows with the copies although the mesh has
    // just three vertices.
    for (int i = 0; i < 5000; ++i) copies.T.insert(copies.T.end(), {0, 1, 2});
    struct Case {
        const char* name;
        geometry::Tris mesh;
        double pairs;
    };
    // The unwelded grid is held to the welded grid's sum, which shows that splitting vertices
    // changes nothing.
    const std::vector<Case> cases = {
        {"-0 and +0, unused, past the end", signs, 2 * 2 + 2 * 2 + 3 * 3 + 1},
        {"5000 copies of a triangle", copies, 3 * 5000.0 * 5000.0},
        {"welded grid", grid(3, true), expected(grid(3, true))},
        {"a large welded grid", grid(120, true), expected(grid(120, true))},
        {"a large grid unwelded", grid(120, false), expected(grid(120, true))},
    };
    // Exact equality works on these doubles because they are sums of whole squares, far below
    // 2^53.
    for (const Case& c : cases) EXPECT_EQ(CornerPairs(c.mesh), c.pairs) << c.name;
}

}  // namespace
}  // namespace stiltwork::slicer
