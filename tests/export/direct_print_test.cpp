// Print files written straight from the slicer, and plates converted straight from their
// directories: for every format, the layers (and what the print says about each layer, and its
// previews) must be exactly what the mediated path writes, which slices into layer PNGs,
// mediates them into a UVJ archive and converts that.
#include "export/direct_print.hpp"

#include <gtest/gtest.h>

#include "export/exporter.hpp"
#include "printfile/registry.hpp"
#include "slicer/job/remote_options.hpp"
#include "slicer/job/slice_struct.hpp"
#include "slicer/slice_support.hpp"
#include "support/paths.hpp"

namespace stiltwork::exporter {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::TempDir;

// A box with a square hole through it beside a ball: holes, islands, curved and flat walls.
geometry::Mesh Model() {
    slicer::testmesh::Builder b;
    b.Box({2, 2, 0}, {9, 9, 1.5f});
    b.Box({4, 4, -0.1f}, {6, 6, 1.6f}, true);
    b.Sphere({14, 6, 1.2f}, 1.2f, 24, 12);
    return b.Done();
}

// Most formats take any screen; a ZCODEX file is for one printer's screen only.
plate::Configuration Machine(const std::string& ext) {
    const bool fixed = ext == "zcodex";
    plate::Configuration m;
    m.Name = "Test";
    m.ProjectorWidth = fixed ? 1440 : 480;
    m.ProjectorHeight = fixed ? 2560 : 270;
    m.XYRes = 50;
    m.YRes = 50;
    m.PreviewWidth = 64;
    m.PreviewHeight = 48;
    return m;
}

plate::profile::Struct Profile(const std::string& fill) {
    plate::profile::Struct p;
    p.Depth = 100;
    p.CureTime = 8;
    p.SupportCureTime = 30;
    p.SupportLayerNumber = 3;
    p.WaitHeight = 5;
    p.SupportWaitHeight = 6;
    p.LiftSpeed = 60;
    p.RetractSpeed = 150;
    p.FillColor = fill;
    p.BlankColor = "#000000";
    return p;
}

std::shared_ptr<slicer::Options> Options(const geometry::Mesh& mesh, const plate::profile::Struct& profile,
                                        const std::string& ext = "uvj") {
    auto o = slicer::job::SetRemoteOptions("", Machine(ext), "", "", false, profile);
    o->Boundary = mesh.Bounds();
    o->UpdateLayerCount();
    return o;
}

TEST(DirectPrint, EveryFormatGetsTheLayersOfThePlateDirectoryPath) {
    TempDir tmp;
    const geometry::Mesh mesh = Model();
    // White fill paints a gray canvas; a colour fill paints an RGBA one, read back through gray.
    for (const std::string fill : {"#FFFFFF", "#30C0FF"}) {
        const plate::profile::Struct profile = Profile(fill);
        for (const std::string ext : {"uvj", "cbddlp", "photon", "ctb", "cws", "zip", "fdg", "lgs", "lgs30", "phz",
                                      "pws", "pw0", "sl1", "zcodex"}) {
            SCOPED_TRACE(ext + " " + fill);
            auto converted = Options(mesh, profile, ext);
            slicer::job::SliceStruct job;
            const plate::PlateStruct plate = slicer::job::RemoteSliceMesh(job, mesh.Clone(), converted);
            const fs::path viaPlate = ConvertThroughUVJ(plate, *converted, Machine(ext), profile, ext);
            const fs::path fromPlate = ConvertTo(plate, *converted, Machine(ext), profile, ext);
            fs::remove_all(converted->OutputPath);
            const fs::path direct = tmp / ("direct." + ext);
            auto options = Options(mesh, profile, ext);
            ASSERT_TRUE(CanPrintDirectly(*options));
            EXPECT_EQ(SliceToPrintFile(mesh.Clone(), options, Machine(ext), profile, direct.string()),
                      plate.LayersCount);
            fs::remove_all(options->OutputPath);

            auto a = printfile::NewFormat(viaPlate.string(), {}).Printable();
            ASSERT_EQ(a->Size().Layers, plate.LayersCount);
            int lit = 0;
            for (int i = 0; i < a->Size().Layers; ++i) {
                const printfile::GrayImage la = a->LayerImage(i);
                lit += std::count_if(la.pixels.begin(), la.pixels.end(), [](std::uint8_t v) { return v != 0; }) > 0;
            }
            for (const fs::path& other : {fromPlate, direct}) {
                SCOPED_TRACE(other.filename().string());
                auto b = printfile::NewFormat(other.string(), {}).Printable();
                ASSERT_EQ(b->Size().Layers, a->Size().Layers);
                EXPECT_EQ(b->Size().X, a->Size().X);
                EXPECT_EQ(b->Size().Y, a->Size().Y);
                for (int i = 0; i < a->Size().Layers; ++i) {
                    ASSERT_EQ(b->LayerImage(i).pixels, a->LayerImage(i).pixels) << "layer " << i;
                    EXPECT_EQ(b->LayerZ(i), a->LayerZ(i)) << i;
                    EXPECT_EQ(b->LayerExposure(i), a->LayerExposure(i)) << i;
                }
                for (printfile::PreviewType type : {printfile::PreviewTiny, printfile::PreviewHuge}) {
                    auto pa = a->Preview(type), pb = b->Preview(type);
                    ASSERT_EQ(bool(pb), bool(pa)) << type;
                    if (pa) EXPECT_TRUE(pb->width == pa->width && pb->height == pa->height && pb->pixels == pa->pixels);
                }
            }
            // The comparison is not between blank layers (one-bit formats may leave a dim
            // colour out entirely, the same way on both paths).
            if (fill == "#FFFFFF") EXPECT_GT(lit, a->Size().Layers / 2);
            fs::remove_all(viaPlate.parent_path());
            fs::remove_all(fromPlate.parent_path());
        }
    }
    // Nothing but the finished files is left beside them.
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("direct.", 0), 0u) << entry.path();
}

TEST(DirectPrint, JobsWhoseLayersDependOnEachOtherTakeThePlateDirectoryPath) {
    const geometry::Mesh mesh = Model();
    auto o = Options(mesh, Profile("#FFFFFF"));
    EXPECT_TRUE(CanPrintDirectly(*o));
    o->AntiAlias3D = 1;
    EXPECT_FALSE(CanPrintDirectly(*o));
}

}  // namespace
}  // namespace stiltwork::exporter
