#include "preview/context.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "geometry/tris.hpp"
#include "preview/pixel_grid.hpp"
#include "preview/shader.hpp"

namespace stiltwork::preview {
namespace {

using geometry::Vertex;

// World coordinates are clip coordinates (w = 1): x, y in [-1, 1] cover the picture.
struct Flat : ::testing::Test {
    PhongShader shader;
    std::unique_ptr<Context> ctx = NewContext(64, 32);
    void SetUp() override {
        shader.CameraPosition = {0, 0, 10};
        ctx->Shader = &shader;
    }
    std::array<std::uint8_t, 4> Pixel(int x, int y) const {
        const std::uint8_t* p = &ctx->ColorBuffer[(static_cast<std::size_t>(y) * ctx->Width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    float Elev(int x, int y) const { return ctx->PixElev.Elevs[static_cast<std::size_t>(y) * ctx->Width + x]; }
};

TEST_F(Flat, DrawsFrontFacesAndDropsBackFacesAndClippedTriangles) {
    // Counter-clockwise on screen (y up): the lower-left half of the picture.
    RasterizeInfo front = ctx->DrawTriangle({-1, -1, 0}, {1, -1, 0}, {-1, 1, 0});
    EXPECT_NEAR(static_cast<double>(front.UpdatedPixels), 64 * 32 / 2, 64);
    EXPECT_EQ(front.UpdatedPixels, front.TotalPixels);
    EXPECT_EQ(Pixel(2, 29)[3], 255);  // near the bottom-left corner (row 0 is the top)
    EXPECT_EQ(Pixel(61, 2)[3], 0);

    EXPECT_EQ(ctx->DrawTriangle({1, 1, 0}, {1, -1, 0}, {-1, 1, 0}).TotalPixels, 0u);  // clockwise
    // One corner just outside the clip volume: the whole triangle goes, no partial clipping.
    EXPECT_EQ(ctx->DrawTriangle({1, 1, 0}, {-1, 1, 0}, {1.01f, -0.5f, 0}).TotalPixels, 0u);
    EXPECT_EQ(ctx->DrawTriangle({1, 1, 0}, {-0.5f, 1, 0}, {1, -1, 1.5f}).TotalPixels, 0u);
    EXPECT_EQ(Pixel(61, 2)[3], 0);
}

TEST_F(Flat, NearerSurfaceWinsWhicheverComesFirstAndSetsTheHeightMap) {
    // Screen depth is (z + 1) / 2: smaller z is nearer. Both triangles cover the whole picture.
    auto quad = [](float z) {
        geometry::Tris t;
        t.V = {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}};
        t.T = {0, 1, 2, 0, 2, 3};
        return t;
    };
    shader.ObjectColor = HexColor("#ff0000");
    ctx->DrawTriangles(quad(-0.5f));
    shader.ObjectColor = HexColor("#00ff00");
    auto [updated, total] = ctx->DrawTriangles(quad(0.5f));
    EXPECT_EQ(updated, 0u);
    EXPECT_EQ(total, 64u * 32u);
    EXPECT_GT(Pixel(10, 10)[0], 0);
    EXPECT_EQ(Pixel(10, 10)[1], 0);
    EXPECT_FLOAT_EQ(Elev(10, 10), -0.5f);
    EXPECT_FLOAT_EQ(ctx->PixElev.ElevMax, -0.5f);

    shader.ObjectColor = HexColor("#0000ff");
    ctx->DrawTriangles(quad(-0.9f));
    EXPECT_GT(Pixel(40, 20)[2], 0);
    EXPECT_EQ(Pixel(40, 20)[0], 0);
    EXPECT_FLOAT_EQ(Elev(40, 20), -0.9f);
}

TEST_F(Flat, TranslucentColourBlendsOverWhatIsThere) {
    shader.AmbientColor = {1, 1, 1, 1};  // unlit colour, so the expected bytes are exact
    shader.DiffuseColor = {0, 0, 0, 0};
    shader.SpecularPower = 0;
    shader.ObjectColor = HexColor("#ffffff");
    ctx->DrawTriangle({-1, -1, 0.5f}, {1, -1, 0.5f}, {-1, 1, 0.5f});
    shader.ObjectColor = HexColor("#00000080");
    ctx->DrawTriangle({-1, -1, 0}, {1, -1, 0}, {-1, 1, 0});
    auto p = Pixel(2, 29);
    EXPECT_EQ(p[3], 255);
    EXPECT_NEAR(p[0], 127, 1);
}

TEST_F(Flat, StoppedContextDrawsNothing) {
    ctx->Terminate(true);
    geometry::Tris t;
    t.V = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}};
    t.T = {0, 1, 2};
    auto [updated, total] = ctx->DrawTriangles(t);
    EXPECT_EQ(updated + total, 0u);
    EXPECT_EQ(ctx->DrawTriangle({-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}).TotalPixels, 0u);
}

TEST(Crop, CopiesTheRectangleAndRefusesAnyOutsideTheMap) {
    PixAttr a = NewPixAttr(4, 3);
    for (int i = 0; i < 12; ++i) a.Elevs[i] = static_cast<float>(i);
    a.ElevMax = 11;
    PixAttr c = Crop(a, 1, 1, 3, 3);
    EXPECT_EQ(c.Dx, 2);
    EXPECT_EQ(c.Dy, 2);
    EXPECT_EQ(c.Elevs, (std::vector<float>{5, 6, 9, 10}));
    EXPECT_EQ(c.ElevMax, 11);
    // The whole map is a valid rectangle: a picture touching the edges keeps its preview.
    EXPECT_EQ(Crop(a, 0, 0, 4, 3).Elevs, a.Elevs);
    const int bad[][4] = {{0, 0, 0, 0}, {2, 0, 2, 3}, {0, 1, 4, 1}, {-1, 0, 2, 2},
                          {0, 0, 5, 3}, {0, 0, 4, 4}, {3, 0, 1, 2}};
    for (const auto& r : bad) {
        try {
            Crop(a, r[0], r[1], r[2], r[3]);
            ADD_FAILURE() << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "crop dimensions are not valid");
        }
    }
}

}  // namespace
}  // namespace stiltwork::preview
