// The render engine end to end: generated solids and the head model into layer files, the
// between-layer ramps on one core, canvas refusals, start layer, cancellation.
#include "slicer/render/engine.hpp"

#include "core/log.hpp"
#include "core/task.hpp"
#include "core/worker_limit.hpp"
#include "io/image/layer_files.hpp"
#include "slice_support.hpp"
#include "slicer/raster/packed_bits.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include <cmath>
#include <filesystem>

namespace stiltwork::slicer {
namespace {

namespace fs = std::filesystem;
using geometry::Vertex;

// A 12 × 12 mm screen of 0.05 mm pixels with the mesh's origin at its centre.
std::shared_ptr<Options> MakeOptions(const fs::path& dir, double thickness = 100) {
    auto o = std::make_shared<Options>();
    o->PWidth = 240;
    o->PHeight = 240;
    o->XPixelSize = o->YPixelSize = 0.05;
    // XRes and YRes hold the pixel size in micrometres, so 50 has to match the 0.05 mm above. The
    // qualified name selects the YRes that belongs to RasterBlock.
    o->XRes = o->RasterBlock::YRes = 50;
    o->XOffset = 120;
    o->YOffset = 120;
    o->ThicknessUM = thickness;
    o->FillColorRGB = {255, 255, 255, 255};
    o->BlankColorRGB = {0, 0, 0, 255};
    // Layer files are written into this directory, so the caller's TempDir must live until they
    // have been read.
    o->OutputPath = dir.string();
    return o;
}

struct Outcome {
    bool ok = false;
    int layers = 0;
    jobs::Snapshot job;  // the job's record once every worker has ended
    bool stopping = false;
};

// Runs a whole job and returns after SliceFile has ended. The engine also fills the shared
// options, so callers read o->Area and o->DynamicThickness afterwards. The mesh is moved into the
// engine and has to be set before slicing.
Outcome Slice(const std::shared_ptr<Options>& o, geometry::Mesh mesh) {
    auto job = std::make_shared<jobs::Job>(o->UUID, "slice");
    auto engine = Engine::New(o, job);
    engine->SetMesh(std::move(mesh));
    auto [ok, layers] = engine->SliceFile("");
    return {ok, layers, job->Read(), job->Stopping()};
}

// The lit amount of a layer file in pixels, decoded for the canvas layout of the controller.
double LitPixels(const fs::path& file, int dc, int w, int h) {
    io::Image img = io::ReadPix(file.string());
    double sum = 0;
    if (dc == 3) {
        // Each packed pixel has a level from 0 to 7, so dividing by 7 makes a fully lit pixel
        // count as 1.
        for (size_t n = 0; n < size_t(w) * h; ++n) sum += raster::Get3bitAlpha(img.Pix.data(), n) / 7.0;
    } else if (img.Model == io::ColorModel::Gray) {  // a gray job's layers are 8-bit gray
        for (std::uint8_t v : img.Pix) sum += v / 255.0;
    } else {
        for (size_t i = 0; i < img.Pix.size(); i += 4) {
            sum += img.Pix[i] / 255.0;
            // Controllers 1 and 2 pack three gray pixels into the first three bytes of a word, so
            // each byte counts as a pixel. For other controllers the first byte alone stands for
            // the pixel, which works because the fill is white. The fourth byte is never counted.
            if (dc == 1 || dc == 2) sum += (img.Pix[i + 1] + img.Pix[i + 2]) / 255.0;
        }
    }
    return sum;
}

TEST(RenderEngine, LitAreaMatchesTheCrossSectionInEveryLayout) {
    struct Shape {
        const char* name;
        std::function<void(testmesh::Builder&)> build;
        std::function<double(float z)> exact;  // mm², or negative to use the layer's outline area
    };
    const Shape shapes[] = {
        {"hollow box",
         [](testmesh::Builder& b) {
             // The outer box has 10 × 8 = 80 mm² and the inner one 6 × 4 = 24 mm². The inner box
             // is a cavity from z = 0.5 to 2.5, leaving 56 mm² there and 80 above and below it.
             b.Box({-5, -4, 0}, {5, 4, 3});
             b.Box({-3, -2, 0.5f}, {3, 2, 2.5f}, true);
         },
         [](float z) { return z > 0.5f && z < 2.5f ? 80.0 - 24.0 : 80.0; }},
        {"sphere",
         [](testmesh::Builder& b) {
             b.Sphere({0.3f, -0.2f, 4}, 4, 48, 24);
         },
         [](float) { return -1.0; }},
        {"torus",
         [](testmesh::Builder& b) {
             b.Torus({0, 0, 1.5f}, 3.5f, 1.5f, 48, 24);
         },
         [](float) { return -1.0; }},
    };
    for (const Shape& shape : shapes) {
        // These three controllers take different paths through LitPixels. The 240 × 240 screen
        // suits them all: its width is divisible by 3 and its pixel count by 8.
        for (int dc : {0, 1, 3}) {
            for (int antiAlias : {0, 1}) {
                SCOPED_TRACE(::testing::Message()
                             << shape.name << ", controller " << dc << ", anti-alias " << antiAlias);
                testing::TempDir dir;
                // At 0.25 mm per layer the 3 mm shapes still give about 12 layers, enough for the
                // check below while keeping the many combinations quick.
                auto o = MakeOptions(dir.path(), 250);
                o->DisplayController = plate::DisplayController(dc);
                o->AntiAlias = std::uint8_t(antiAlias);
                testmesh::Builder b;
                shape.build(b);
                Outcome run = Slice(o, b.Done());
                ASSERT_TRUE(run.ok);
                ASSERT_GT(run.layers, 5);
                auto infos = o->Area.Snapshot();
                ASSERT_GE(int(infos.size()), run.layers);
                for (int layer = 1; layer <= run.layers; ++layer) {
                    const fs::path file = dir / (std::to_string(layer) + ".png");
                    ASSERT_TRUE(fs::exists(file)) << "layer " << layer;
                    // One pixel is 0.05 × 0.05 = 0.0025 mm², which turns the lit count into an
                    // area.
                    const double lit = LitPixels(file, dc, 240, 240) * 0.0025;
                    double exact = shape.exact(o->LayerToZ(layer));
                    // The curved shapes are compared with the area of the engine's own outlines.
                    // Layers count from 1 and infos from 0, hence the - 1.
                    if (exact < 0) exact = infos[size_t(layer - 1)].TotalSolidArea;
                    // One pixel row of perimeter: the outline's length in mm × one pixel.
                    const double rim = 2 *
                                       (infos[size_t(layer - 1)].MaxX - infos[size_t(layer - 1)].MinX +
                                        infos[size_t(layer - 1)].MaxY - infos[size_t(layer - 1)].MinY + 2) *
                                       0.05 * 0.05;
                    // The hollow box and the torus can have an inner edge too, so their tolerance
                    // is doubled. The choice rests on the first letter of the name; a new shape
                    // with a hole needs a name starting with h or t, or a change here.
                    const double holes = shape.name[0] == 'h' || shape.name[0] == 't' ? 2 : 1;
                    EXPECT_NEAR(lit, exact, rim * holes) << "layer " << layer;
                }
            }
        }
    }
}

TEST(RenderEngine, BetweenLayerRampsFinishOnOneCoreAfterReplanningTheHeights) {
    testing::TempDir dir;
    auto o = MakeOptions(dir.path());
    o->AntiAlias3D = 1;
    o->LayerCount = 3;  // what the plate said before the heights were planned
    o->MultiThickness = "2:100,4:50";
    testmesh::Builder b;
    b.Sphere({0, 0, 2}, 2, 32, 16);
    // With a single core, layers that wait for a neighbour's data can't count on another worker
    // running beside them, so a seat held while waiting would hang the test.
    workers::SetCores(1);
    Outcome run = Slice(o, b.Done());
    // Restored before the first ASSERT, which returns on failure and would leave later tests in
    // this process on one core.
    workers::SetCores(2);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.layers, int(o->DynamicThickness.size()));
    // At a uniform 100 µm the 4 mm sphere would have about 40 layers, so more than 50 shows that
    // the planned heights replaced both that thickness and the stale LayerCount.
    EXPECT_GT(run.layers, 50);
    // The lower half of a sphere gets ramps wherever the next layer is wider: in layers far
    // beyond the count the coordinator was first made for.
    int rampLayers = 0;
    for (int layer = 1; layer <= run.layers; ++layer) {
        io::Image img = io::ReadPix((dir / (std::to_string(layer) + ".png")).string());
        bool ramp = false;
        // A layer counts as having a ramp as soon as one pixel's first byte is exactly 210, a
        // level between the blank 0 and the fill 255.
        for (size_t i = 0; i < img.Pix.size(); i += 4) ramp = ramp || img.Pix[i] == 210;
        rampLayers += ramp;
    }
    EXPECT_GT(rampLayers, 10);
}

TEST(RenderEngine, StartLayerWithRampsBeginsThereAndFinishes) {
    testing::TempDir dir;
    auto o = MakeOptions(dir.path());
    o->AntiAlias3D = 1;
    o->StartLayer = 5;
    testmesh::Builder b;
    b.Box({-2, -2, 0}, {2, 2, 1});
    Outcome run = Slice(o, b.Done());
    ASSERT_TRUE(run.ok);
    // The box is 1 mm high, so 100 µm layers make 10. The count covers the whole model although
    // files are written only from layer 5 on.
    EXPECT_EQ(run.layers, 10);
    EXPECT_FALSE(fs::exists(dir / "4.png"));
    for (int layer = 5; layer <= 10; ++layer) EXPECT_TRUE(fs::exists(dir / (std::to_string(layer) + ".png")));
}

TEST(RenderEngine, ResolutionThatBreaksThePackedLayoutFailsTheJob) {
    testing::TempDir dir;
    auto o = MakeOptions(dir.path());
    o->PWidth = 241;  // three gray pixels per word need a width divisible by 3
    o->DisplayController = plate::DisplayController::MonoBGRA;
    testmesh::Builder b;
    b.Box({-2, -2, 0}, {2, 2, 0.5f});
    // Clears the log so that the message searched for at the end can only come from this run.
    log::ResetForTests();
    Outcome run = Slice(o, b.Done());
    EXPECT_FALSE(run.ok);
    // The first layer that cannot be drawn fails the job; no layer after it is dispatched once
    // the failure is known.
    EXPECT_EQ(run.job.Error.rfind("layer ", 0), 0u) << run.job.Error;
    EXPECT_NE(
        run.job.Error.find("cannot be drawn: prepare 4 canvas: PPPA renderer: image width should be divisible by 3"),
        std::string::npos)
        << run.job.Error;
    // An ASSERT, because Faults[0] on the next line must not be read from an empty list.
    ASSERT_FALSE(run.job.Faults.empty());
    EXPECT_NE(run.job.Faults[0].Reason.find("PPPA renderer"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "1.png"));
    EXPECT_NE(log::Display().find("prepare 4 canvas: PPPA renderer"), std::string::npos);
}

TEST(RenderEngine, CancelledTaskStopsDispatching) {
    testing::TempDir dir;
    auto o = MakeOptions(dir.path());
    o->UUID = "engine-cancel-test";
    // Cancellation goes by UUID and is requested before the job exists. Slice creates the job with
    // the same UUID, so the engine meets the request at its first layer: the count is 1, but no
    // file is written.
    task::Cancel(o->UUID);
    testmesh::Builder b;
    b.Box({-2, -2, 0}, {2, 2, 1});
    log::ResetForTests();
    Outcome run = Slice(o, b.Done());
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.layers, 1);
    EXPECT_TRUE(run.stopping);
    // A cancelled run returns false like a failed one. The empty Error together with Stopping
    // tells the two apart.
    EXPECT_TRUE(run.job.Error.empty());
    EXPECT_FALSE(fs::exists(dir / "1.png"));
    EXPECT_NE(log::Display().find("slicing canceled"), std::string::npos);
}

TEST(RenderEngine, MissingBoxAndSingleLayerQueries) {
    testing::TempDir dir;
    auto o = MakeOptions(dir.path());
    auto engine = Engine::New(o);
    // Without a mesh the engine must return failure and zero layers instead of slicing. No job was
    // passed to New either.
    EXPECT_EQ(engine->SliceFile(""), (std::pair<bool, int>{false, 0}));

    testmesh::Builder b;
    b.Box({-2, -2, 0}, {2, 2, 1});
    engine->SetMesh(b.Done());
    EXPECT_TRUE(engine->Layer(1, 5).empty()) << "above the mesh";
    auto polygons = engine->Layer(1, 0.5f);
    ASSERT_EQ(polygons.size(), 1u);
    // Areas are in square pixels: the 4 mm side is 4 / 0.05 = 80 pixels, so 6400 is expected.
    EXPECT_NEAR(polygons[0].Area, 80 * 80, 1);
}

TEST(RenderEngine, HeadModelWritesEveryLayerAndRecordsFaultyOnes) {
    const auto path = testing::OcctModel("head.stl");
    if (!fs::exists(path)) GTEST_SKIP() << "occt-misc not installed";
    geometry::Mesh mesh = testmesh::ReadBinarySTL(path);
    testing::TempDir dir;
    auto o = MakeOptions(dir.path(), 0);
    // Fit the whole head on a 480 × 480 screen, about 200 layers.
    const float size = std::max(mesh.LengthX(), mesh.LengthY());
    o->PWidth = o->PHeight = 480;
    // The longer side of the head spans 400 of the 480 pixels, leaving about 40 free at each end.
    o->XPixelSize = o->YPixelSize = size / 400;
    o->XRes = o->RasterBlock::YRes = o->XPixelSize * 1000;
    o->ThicknessUM = mesh.LengthZ() / 200 * 1000;
    // Puts the middle of the mesh at pixel 240. With a centre at 10 mm and 0.5 mm pixels the X
    // offset is 240 - 20 = 220. Y takes the opposite sign, as image rows run against the mesh's Y
    // axis. The bounds must be read before the mesh is moved into Slice.
    o->XOffset = float(240 - (mesh.XMin + mesh.XMax) / 2 / o->XPixelSize);
    o->YOffset = float(240 + (mesh.YMin + mesh.YMax) / 2 / o->YPixelSize);
    Outcome run = Slice(o, std::move(mesh));
    ASSERT_TRUE(run.ok);
    // One layer fewer than the planned 200 is allowed, since the thickness is a rounded quotient.
    EXPECT_GE(run.layers, 199);
    int lit = 0;
    for (int layer = 1; layer <= run.layers; ++layer) {
        ASSERT_TRUE(fs::exists(dir / (std::to_string(layer) + ".png"))) << layer;
        lit += o->Area.Snapshot()[size_t(layer - 1)].TotalSolidArea > 0;
    }
    // Up to two layers may have no solid area, although each layer must still have its file.
    EXPECT_GE(lit, run.layers - 2);
    EXPECT_TRUE(run.job.Error.empty());
    EXPECT_EQ(run.job.Done, run.layers);
    // Faults don't fail the job here: Error is empty and Done reaches the full count. An empty
    // list passes too; each fault present must name a valid layer and describe the repair.
    for (const auto& f : run.job.Faults) {
        EXPECT_TRUE(f.Item >= 1 && f.Item <= run.layers);
        // How many outlines, and what became of them.
        EXPECT_TRUE(f.Reason.find(" closed by joining ") != std::string::npos &&
                    f.Reason.ends_with("ends (the model has a hole here)"))
            << f.Reason;
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // can hold.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(f.Reason[0]))) << f.Reason;
    }
}

}  // namespace
}  // namespace stiltwork::slicer
