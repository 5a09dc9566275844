// Print files written straight from the slicer, and plates converted straight from their
// directories: for every format, the layers (and what the print says about each layer, and its
// previews) must be exactly what the mediated path writes, which slices into layer PNGs,
// mediates them into a UVJ archive and converts that.
#include "export/direct_print.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "export/exporter.hpp"
#include "printfile/png.hpp"
#include "printfile/registry.hpp"
#include "printfile/uvj/uvj_config.hpp"
#include "printfile/uvj/uvj_format.hpp"
#include "printfile/zip.hpp"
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
        // Every registered format, so a new one is held to this by registering.
        for (const std::string& suffix : printfile::FormatSuffixes()) {
            const std::string ext = suffix.substr(1);
            SCOPED_TRACE(ext + " " + fill);
            auto converted = Options(mesh, profile, ext);
            slicer::job::SliceStruct job;
            const plate::PlateStruct plate = slicer::job::RemoteSliceMesh(job, mesh.Clone(), converted);
            const plate::Configuration machine = Machine(ext);
            const fs::path viaPlate = ConvertThroughUVJ({plate, *converted, machine, profile}, ext);
            const fs::path fromPlate = ConvertTo({plate, *converted, machine, profile}, ext);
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
                    if (pa) {
                        EXPECT_TRUE(pb->width == pa->width && pb->height == pa->height && pb->pixels == pa->pixels);
                    }
                }
            }
            // The comparison is not between blank layers (one-bit formats may leave a dim
            // colour out entirely, the same way on both paths).
            if (fill == "#FFFFFF") {
                EXPECT_GT(lit, a->Size().Layers / 2);
            }
            fs::remove_all(viaPlate.parent_path());
            fs::remove_all(fromPlate.parent_path());
        }
    }
    // Nothing but the finished files is left beside them.
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("direct.", 0), 0u) << entry.path();
}

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file's bytes; for a zip archive its entries' names and bytes: all it holds but the time of
// writing each entry's header carries and the order the writer's workers finished them in.
std::string Content(const fs::path& file) {
    std::string bytes = Bytes(file);
    if (bytes.rfind("PK\x03\x04", 0) != 0) return bytes;
    printfile::ZipReader zip(std::make_shared<printfile::Bytes>(bytes.begin(), bytes.end()));
    std::vector<std::string> names = zip.Names();
    std::sort(names.begin(), names.end());  // entries are written as the workers finish them
    std::string out;
    for (const std::string& name : names) {
        const auto entry = zip.Read(name);
        out += name + '\0' + std::to_string(entry->size()) + '\0' + std::string(entry->begin(), entry->end());
    }
    return out;
}

// A plate converts to the very bytes it did when its description went through the archive's
// config.json text and back, in every registered format (a zip archive: the same entries).
// Formats that draw a cipher key get a fixed one; those that state the time of writing are
// written back to back, and again when a second turned between the two files.
TEST(DirectPrint, PlateConvertsToTheFilesItsArchiveTextDescribed) {
    TempDir tmp;
    const geometry::Mesh mesh = Model();
    plate::profile::Struct profile = Profile("#FFFFFF");
    profile.Depth = 70;  // layer heights of 0.07 mm: none is a short decimal as a float
    profile.LiftSpeed = 61.3;
    profile.Title = "Grey resin";
    profile.ResinPrice = 29.9;
    for (const std::string& suffix : printfile::FormatSuffixes()) {
        const std::string ext = suffix.substr(1);
        SCOPED_TRACE(ext);
        auto options = Options(mesh, profile, ext);
        slicer::job::SliceStruct job;
        const plate::PlateStruct plate = slicer::job::RemoteSliceMesh(job, mesh.Clone(), options);
        const plate::Configuration machine = Machine(ext);
        const PlateView view{plate, *options, machine, profile};

        const fs::path source = plate.CustomDir;
        auto config = printfile::uvj::ConfigFromJson(printfile::uvj::ConfigToJson(MakeConfig(view)).dump(2) + "\n");
        auto throughText = printfile::uvj::PrintFromConfig(
            std::move(config), PlatePreviews(source / "3d.png"),
            [&](int i) { return printfile::DecodePngGray(ReadPlateFile(source / (std::to_string(i + 1) + ".png"))); });
        auto direct = PlatePrint(view);
        std::ostringstream usage;
        printfile::NewFormat("file" + suffix, {}).formatter().PrintDefaults(usage);
        std::vector<std::string> args;
        if (usage.str().find("--encryption-seed") != std::string::npos) args = {"--encryption-seed", "7"};
        const fs::path before = tmp / ("before." + ext), now = tmp / ("now." + ext);
        std::string a, b;
        for (int attempt = 0; attempt < 3 && (a.empty() || a != b); ++attempt) {
            printfile::NewFormat(before.string(), args).SetPrintable(*throughText);
            printfile::NewFormat(now.string(), args).SetPrintable(*direct);
            a = Content(before), b = Content(now);
        }
        EXPECT_GT(a.size(), 100u);
        EXPECT_TRUE(a == b) << "the files differ (" << a.size() << " and " << b.size() << " bytes)";
        fs::remove_all(options->OutputPath);
    }
}

// A cylinder of 256 sides standing on the plate around the origin.
geometry::Mesh Cylinder(float radius, float height) {
    constexpr int kSegments = 256;
    slicer::testmesh::Builder b;
    for (int k = 0; k < kSegments; ++k) {
        const float a0 = float(2 * M_PI * k / kSegments), a1 = float(2 * M_PI * (k + 1) / kSegments);
        const geometry::Vertex p0{radius * std::cos(a0), radius * std::sin(a0), 0},
            p1{radius * std::cos(a1), radius * std::sin(a1), 0};
        const geometry::Vertex q0{p0.X, p0.Y, height}, q1{p1.X, p1.Y, height};
        b.Quad(p0, p1, q1, q0, {p0.X + p1.X, p0.Y + p1.Y, 0});
        b.Tri({0, 0, 0}, p0, p1, {0, 0, -1});
        b.Tri({0, 0, height}, q0, q1, {0, 0, 1});
    }
    return b.Done();
}

// A plate sliced straight into GOO reads back pixel for pixel as the same plate's UVJ archive, and
// says what the archive says about every layer.
TEST(DirectPrint, GooLayersAreThoseOfTheLosslessArchive) {
    TempDir tmp;
    const geometry::Mesh mesh = Cylinder(5, 1.5f);
    const plate::profile::Struct profile = Profile("#FFFFFF");
    std::shared_ptr<const printfile::Printable> prints[2];
    int n = 0;
    for (const std::string ext : {"uvj", "goo"}) {
        const fs::path out = tmp / ("plate." + ext);
        auto options = Options(mesh, profile, ext);
        SliceToPrintFile(mesh.Clone(), options, Machine(ext), profile, out.string());
        fs::remove_all(options->OutputPath);
        prints[n++] = printfile::NewFormat(out.string(), {}).Printable();
    }
    const auto& uvj = prints[0];
    const auto& goo = prints[1];
    ASSERT_EQ(goo->Size().Layers, uvj->Size().Layers);
    ASSERT_GE(goo->Size().Layers, 10);
    EXPECT_FLOAT_EQ(goo->Size().Millimeter.X, uvj->Size().Millimeter.X);
    EXPECT_FLOAT_EQ(goo->Size().Millimeter.Y, uvj->Size().Millimeter.Y);
    size_t grey = 0;
    for (int i = 0; i < uvj->Size().Layers; ++i) {
        const printfile::GrayImage want = uvj->LayerImage(i);
        ASSERT_EQ(goo->LayerImage(i).pixels, want.pixels) << "layer " << i;
        grey +=
            std::count_if(want.pixels.begin(), want.pixels.end(), [](std::uint8_t v) { return v != 0 && v != 255; });
        EXPECT_EQ(goo->LayerZ(i), uvj->LayerZ(i));
        const printfile::Exposure a = uvj->LayerExposure(i), b = goo->LayerExposure(i);
        EXPECT_EQ(b.LightOnTime, a.LightOnTime) << i;
        EXPECT_EQ(b.LightOffTime, a.LightOffTime) << i;
        EXPECT_EQ(b.LiftHeight, a.LiftHeight) << i;
        EXPECT_EQ(b.LiftSpeed, a.LiftSpeed) << i;
        EXPECT_EQ(b.RetractSpeed, a.RetractSpeed) << i;
    }
    EXPECT_GT(grey, 1000u) << "the edges are anti-aliased, so the difference chunks are used";
}

// A cylinder standing on a screen of 19 x 24 um pixels (a 12K panel) is as round in the print
// file as it is in the model: its section spans 20 mm both ways and covers the circle's area.
TEST(DirectPrint, NonSquarePixelsKeepACircleRound) {
    constexpr float kRadius = 10;
    const geometry::Mesh cylinder = Cylinder(kRadius, 0.3f);
    plate::Configuration machine;
    machine.Name = "Elegoo Saturn 4 Ultra";
    machine.ProjectorWidth = 11520;
    machine.ProjectorHeight = 5120;
    machine.XYRes = 19;
    machine.YRes = 24;
    machine.PreviewWidth = 64;
    machine.PreviewHeight = 48;
    const plate::profile::Struct profile = Profile("#FFFFFF");
    auto options = slicer::job::SetRemoteOptions("", machine, "", "", false, profile);
    options->Boundary = cylinder.Bounds();
    options->UpdateLayerCount();
    TempDir tmp;
    const fs::path out = tmp / "cylinder.goo";
    SliceToPrintFile(cylinder.Clone(), options, machine, profile, out.string());
    fs::remove_all(options->OutputPath);

    auto print = printfile::NewFormat(out.string(), {}).Printable();
    const printfile::Size size = print->Size();
    EXPECT_EQ(size.X, 11520);
    EXPECT_EQ(size.Y, 5120);
    EXPECT_NEAR(size.Millimeter.X, 218.88, 1e-3);
    EXPECT_NEAR(size.Millimeter.Y, 122.88, 1e-3);
    const double xMm = size.Millimeter.X / size.X, yMm = size.Millimeter.Y / size.Y;
    const printfile::GrayImage layer = print->LayerImage(1);
    int x0 = size.X, x1 = -1, y0 = size.Y, y1 = -1;
    double cover = 0;
    size_t grey = 0;
    for (int y = 0; y < size.Y; ++y)
        for (int x = 0; x < size.X; ++x)
            if (const std::uint8_t v = layer.At(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                cover += v / 255.0;
                grey += v != 255;
            }
    EXPECT_GT(grey, 1000u);
    ASSERT_GE(x1, x0);
    EXPECT_NEAR((x1 - x0 + 1) * xMm, 2 * kRadius, 2 * xMm);
    EXPECT_NEAR((y1 - y0 + 1) * yMm, 2 * kRadius, 2 * yMm);
    EXPECT_NEAR(cover * xMm * yMm, M_PI * kRadius * kRadius, 0.005 * M_PI * kRadius * kRadius);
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
