#include "preview/render.hpp"

#include <spng.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/log.hpp"
#include "geometry/shapes.hpp"
#include "io/image/layer_files.hpp"
#include "io/reader.hpp"
#include "io/stl.hpp"
#include "support/paths.hpp"

namespace stiltwork::preview {
namespace {

namespace fs = std::filesystem;
using geometry::Vertex;

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes with libspng, independently of the program's own PNG code.
Decoded DecodeWithSpng(const std::string& bytes) {
    Decoded out;
    spng_ctx* ctx = spng_ctx_new(0);
    // EXPECT is used here because ASSERT leaves with a bare return, which a function returning
    // Decoded cannot do.
    EXPECT_EQ(spng_set_png_buffer(ctx, bytes.data(), bytes.size()), 0);
    spng_ihdr ihdr{};
    EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
    // The buffer must have its full size before decoding. RGBA8 takes four bytes a pixel, so a 20
    // × 10 picture needs 800.
    std::size_t size = 0;
    EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size), 0);
    out.rgba.resize(size);
    EXPECT_EQ(spng_decode_image(ctx, out.rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
    spng_ctx_free(ctx);
    // ihdr is a local struct that was filled before the context was freed, so it is still valid
    // here.
    out.width = ihdr.width;
    out.height = ihdr.height;
    return out;
}

std::vector<float> ReadHeights(const fs::path& meta) {
    std::string bytes = testing::ReadFile(meta);
    return io::DecodeElevation({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(Render, HeadModelPictureOpensElsewhereAndMatchesItsHeightMap) {
    io::stl::STL head = io::stl::Parse(io::FileReader(testing::OcctModel("head.stl").string()));
    ASSERT_GT(head.Count(), 100000u);
    testing::TempDir dir;
    const std::string path = (dir / "head3d.png").string();
    Render(head, head.Bounds(), 0, 0, path, "", 0, {});

    Decoded png = DecodeWithSpng(testing::ReadFile(path));
    const std::uint32_t s = static_cast<std::uint32_t>(Scale());
    // 0 × 0 renders at 200 × 100, cropped to the model.
    EXPECT_GT(png.width, 20 * s);
    EXPECT_LE(png.width, 200 * s);
    EXPECT_GT(png.height, 20 * s);
    EXPECT_LE(png.height, 100 * s);
    std::size_t opaque = 0, gray = 0;
    for (std::size_t i = 0; i < png.rgba.size(); i += 4) {
        if (png.rgba[i + 3] != 255) continue;
        ++opaque;
        if (png.rgba[i] == png.rgba[i + 1] && png.rgba[i + 1] == png.rgba[i + 2] && png.rgba[i] > 0) ++gray;
    }
    EXPECT_GT(opaque, png.rgba.size() / 4 / 4);
    EXPECT_EQ(gray, opaque);  // the default colour is a gray: every lit pixel stays gray

    // The cropped picture touches all four of its edges.
    auto alpha = [&](std::uint32_t x, std::uint32_t y) { return png.rgba[(y * png.width + x) * 4 + 3]; };
    bool top = false, bottom = false, left = false, right = false;
    for (std::uint32_t x = 0; x < png.width; ++x) top |= alpha(x, 0) != 0, bottom |= alpha(x, png.height - 1) != 0;
    for (std::uint32_t y = 0; y < png.height; ++y) left |= alpha(0, y) != 0, right |= alpha(png.width - 1, y) != 0;
    EXPECT_TRUE(top && bottom && left && right);

    std::vector<float> heights = ReadHeights(path + ".meta");
    ASSERT_EQ(heights.size(), std::size_t(png.width) * png.height);
    float highest = *std::max_element(heights.begin(), heights.end());
    EXPECT_LE(highest, head.ZMax + 1e-3f);
    EXPECT_GT(highest, head.ZMax - 0.05f * head.LengthZ());
    for (std::size_t i = 0; i < heights.size(); ++i) {
        if (png.rgba[4 * i + 3] == 0) {
            ASSERT_EQ(heights[i], 0) << i;
        }
    }
}

TEST(Render, ColourSizeAndScaleAreHonoured) {
    geometry::Mesh cube = geometry::testing::Cube({0, 0, 0}, {10, 10, 10});
    testing::TempDir dir;
    // The default scale, and the plate pictures' smaller one: the picture is saved at its scale.
    for (int scale : {0, kPlateScale}) {
        SCOPED_TRACE(scale);
        const std::uint32_t s = static_cast<std::uint32_t>(scale ? scale : Scale());
        const std::string path = (dir / ("cube3d" + std::to_string(scale))).string();  // ".png" is added
        Render(cube, cube.Bounds(), 20, 20, path, "#f00", SideView, {}, nullptr, scale);
        Decoded png = DecodeWithSpng(testing::ReadFile(path + ".png"));
        EXPECT_LE(png.width, 20u * s);
        EXPECT_LE(png.height, 20u * s);
        EXPECT_GT(png.width, 5u * s);
        EXPECT_GT(png.height, 5u * s);
        for (std::size_t i = 0; i < png.rgba.size(); i += 4) {
            if (png.rgba[i + 3] == 0) continue;
            ASSERT_GT(png.rgba[i], 0);
            ASSERT_EQ(png.rgba[i + 1], 0);  // light scales the object's colour, never adds to it
            ASSERT_EQ(png.rgba[i + 2], 0);
        }
        EXPECT_EQ(ReadHeights(path + ".meta").size(), std::size_t(png.width) * png.height);
    }
}

TEST(Render, EmptyMeshSavesNothingAndLogsTheFailedCrop) {
    log::ResetForTests();
    geometry::Mesh empty;
    testing::TempDir dir;
    const std::string path = (dir / "none3d.png").string();
    Render(empty, empty.Bounds(), 0, 0, path, "", 0, {});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".meta"));
    EXPECT_NE(log::Display().find("Save failed pixel crop failed: crop dimensions are not valid"), std::string::npos)
        << log::Display();
}

// Thousands of picture-sized squares on top of each other: far more work than the limit allows.
geometry::Mesh SlowMesh() {
    geometry::Mesh m;
    m.V = {{0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0}};  // facing +Y, towards the camera
    // Adds two triangles per turn over the same four vertices: 8000 triangles and 24,000 indices
    // in the end.
    for (int i = 0; i < 4000; ++i) m.T.insert(m.T.end(), {0, 1, 2, 0, 2, 3});
    // The vertices were set directly, so the bounds that the caller passes on have to be worked
    // out here.
    m.CalcBoundaries();
    return m;
}

TEST(RenderWithTimeout, FinishedRenderIsTrueAndOverdueOneIsFalseWithoutAPicture) {
    testing::TempDir dir;
    auto cube = std::make_shared<geometry::Mesh>(geometry::testing::Cube({0, 0, 0}, {5, 5, 5}));
    EXPECT_TRUE(RenderWithTimeout(30, cube, cube->Bounds(), 0, 0, (dir / "a3d.png").string(), "", 0, {}));
    EXPECT_TRUE(fs::exists(dir / "a3d.png"));

    auto slow = std::make_shared<geometry::Mesh>(SlowMesh());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RenderWithTimeout(0.2, slow, slow->Bounds(), 0, 0, (dir / "b3d.png").string(), "", 0, {}));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 0.2);
    EXPECT_LT(took, 2.5);
    // The stopped render ended within the grace period and left no half-drawn picture.
    EXPECT_FALSE(fs::exists(dir / "b3d.png"));
    EXPECT_FALSE(fs::exists(dir / "b3d.png.meta"));
    // Stopping one render leaves others alone.
    EXPECT_TRUE(RenderWithTimeout(30, cube, cube->Bounds(), 0, 0, (dir / "c3d.png").string(), "", 0, {}));
    EXPECT_TRUE(fs::exists(dir / "c3d.png"));
}

}  // namespace
}  // namespace stiltwork::preview
