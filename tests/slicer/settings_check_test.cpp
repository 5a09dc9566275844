#include "slicer/settings_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/error.hpp"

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

plate::profile::Struct Profile() {
    plate::profile::Struct p;
    p.Depth = 50;
    return p;
}

// The message of the check's refusal, or "" when it passes.
std::string Refusal(const plate::Configuration& m, const plate::profile::Struct& p) {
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
        std::function<void(plate::Configuration&, plate::profile::Struct&)> change;
        std::string message;
    };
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
    try {
        CheckSliceMesh(geometry::Boundaries(-1e38f, 10, -10, 10, 0, 40), Profile());
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "mesh XMin must be between -100000 and 100000 mm, not -1e+38");
    }
    try {
        CheckSliceMesh(geometry::Boundaries(0, 1, 0, 1, 0, 6000), Profile());  // 120 001 layers of 50 µm
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "layer count must be at most 100000, not 120001 (a model 6000 mm high at a layer depth of 50 µm)");
    }
}

}  // namespace
}  // namespace stiltwork::slicer
