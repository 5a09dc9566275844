#include "app/slice_command.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "app/model_fixes.hpp"
#include "core/error.hpp"
#include "core/job.hpp"
#include "core/settings.hpp"
#include "document/document.hpp"
#include "document/runner.hpp"
#include "export/direct_print.hpp"
#include "export/exporter.hpp"
#include "geometry/matrix.hpp"
#include "meshops/drill.hpp"
#include "meshops/hollow.hpp"
#include "meshops/tight.hpp"
#include "plate/configuration.hpp"
#include "plate/plate_package.hpp"
#include "plate/profile.hpp"
#include "printers/machine_catalogue.hpp"
#include "printfile/registry.hpp"
#include "slicer/job/remote_options.hpp"
#include "slicer/job/slice_struct.hpp"
#include "slicer/settings_check.hpp"
#include "supports/baseplate.hpp"
#include "supports/support_pipeline.hpp"
#include "supports/tree_mesh.hpp"

namespace stiltwork::app {

namespace {

namespace fs = std::filesystem;

// Some defaults mean "not given": 0 for layer height and exposures, an empty string for file
// names, and -1 for bottomLayers, because 0 is a count the user may ask for. Run leaves the
// profile's own value alone in those cases.
struct SliceArgs {
    std::vector<std::string> models;
    std::string output, printer, machineFile, profileFile;
    // Copies per model: one value for all, or one per model.
    std::vector<int> copies;
    std::optional<std::uint64_t> seed;
    int accuracy = 1;
    std::int64_t packSteps = meshops::AnnealSchedule{}.iterations;
    double scale = 1;
    double layerHeight = 0, exposure = 0, bottomExposure = 0;
    int bottomLayers = -1;
    bool supports = false, baseplate = false;
    std::string supportConfig;
    bool repair = false, orient = false;
    // Hollowing (a wall of `hollow` mm when above 0) and drain holes "X,Y,Z,R".
    double hollow = 0;
    bool infill = false;
    std::uint32_t precision = 3;
    std::vector<std::string> drains;
};

// "X,Y,Z,R": four finite numbers, R above 0.
meshops::DrainHole ParseDrain(const std::string& text, const geometry::Mesh& mesh, float thickness) {
    float v[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t end = text.find(',', at);
        // The first three numbers must be followed by a comma and the fourth must not. So "1,2,3"
        // fails at i = 2, and "1,2,3,4,5" fails at i = 3.
        if ((i < 3) != (end != std::string::npos)) Fail("--drain {}: expected X,Y,Z,R", text);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        char* stop = nullptr;
        v[i] = std::strtof(part.c_str(), &stop);
        // strtof stops at the first character it cannot use, so "2mm" leaves stop at the "m". An
        // empty part would pass as 0 and needs its own test, and "inf" and "nan" are numbers to
        // strtof, which is why isfinite is asked too.
        if (part.empty() || *stop != '\0' || !std::isfinite(v[i])) Fail("--drain {}: expected X,Y,Z,R", text);
        // After the fourth number end is npos and this sum wraps round to 0, which does not matter
        // because the loop is over.
        at = end + 1;
    }
    if (v[3] <= 0) Fail("--drain {}: the radius must be above 0", text);
    // Through the wall along the surface normal at the nearest point, into the cavity.
    return meshops::DrainHoleAt(mesh, {v[0], v[1], v[2]}, v[3], thickness + 1);
}

// The machine configuration of a catalogue entry (the user's own printers included): its screen,
// pixel sizes and build height.
plate::Configuration CatalogueMachine(const std::string& name) {
    if (auto machine = printers::FindMachine(name)) return printers::ConfigurationOf(*machine);
    std::string known;
    for (const auto& m : printers::MachineCatalogue()) known += (known.empty() ? "" : ", ") + m.name;
    Fail("unknown printer \"{}\" (known: {})", name, known);
}

// A common grey resin, used when no profile file is given.
plate::profile::Struct DefaultProfile() {
    plate::profile::Struct p;
    p.Title = "Default resin";
    // In micrometres, the unit to which Run converts --layer-height.
    p.Depth = 50;
    p.CureTime = 8;
    p.SupportCureTime = 60;
    p.SupportLayerNumber = 5;
    p.WaitHeight = 5;
    p.SupportWaitHeight = 5;
    p.LiftSpeed = 60;
    p.RetractSpeed = 150;
    p.WaitBeforePrint = 1;
    p.FillColor = "#FFFFFF";
    p.BlankColor = "#000000";
    return p;
}

// The build area in mm.
std::pair<double, double> BuildArea(const plate::Configuration& machine) {
    // For example, 2400 pixels of 50 micrometres make 120 mm. A configuration without a YRes above
    // 0 is taken to have square pixels, so XYRes serves for both directions.
    return {machine.ProjectorWidth * machine.XYRes / 1000.0,
            machine.ProjectorHeight * (machine.YRes > 0 ? machine.YRes : machine.XYRes) / 1000.0};
}

// The slice job reads mesh coordinates from the screen's centre. A single model is moved so
// that its footprint is centred there, as a packed layout is: a model whose file puts it far
// from the origin would otherwise be cut off at the screen's edge, or missed altogether.
void CentreOnScreen(geometry::Mesh& mesh) {
    mesh.CalcBoundaries();
    const geometry::Vertex c = mesh.Bounds().Center();
    if (c.X == 0 && c.Y == 0) return;
    for (std::uint32_t i = 0; i < mesh.VertexCount(); ++i) {
        auto& v = mesh.VertexByID(i);
        // A footprint from X 100 to 140 has its centre at 120 and ends up from -20 to 20. Z stays
        // as it is, so the bottom-up order of the triangles still holds.
        v = {v.X - c.X, v.Y - c.Y, v.Z};
    }
    mesh.CalcBoundaries();
}

// A single model that fits the build area only when turned a quarter turn about Z is turned (a
// packed layout turns its copies itself). Turning about Z keeps supports standing.
void TurnToFit(geometry::Mesh& mesh, const plate::Configuration& machine) {
    mesh.CalcBoundaries();
    const auto [w, h] = mesh.Bounds().Size2D();
    const auto [areaX, areaY] = BuildArea(machine);
    if ((w <= areaX && h <= areaY) || w > areaY || h > areaX) return;
    for (std::uint32_t i = 0; i < mesh.VertexCount(); ++i) {
        auto& v = mesh.VertexByID(i);
        v = {-v.Y, v.X, v.Z};
    }
    mesh.CalcBoundaries();
    std::fprintf(stderr,
                 "Turned the model a quarter turn about Z to fit the build area: %.2f x %.2f mm on %.2f x %.2f mm\n", h,
                 w, areaX, areaY);
}

void CheckFits(const geometry::Mesh& mesh, const plate::Configuration& machine) {
    // Compares the footprint only, in the pose the mesh has now. A model exactly as large as the
    // build area passes.
    const auto [w, h] = mesh.Bounds().Size2D();
    const auto [areaX, areaY] = BuildArea(machine);
    if (w > areaX || h > areaY)
        Fail("the model ({:.2f} x {:.2f} mm) does not fit the build area ({:.2f} x {:.2f} mm); try --scale", w, h,
             areaX, areaY);
}

// The plate directory, package or print file the output name asks for.
void Deliver(const plate::PlateStruct& plate, const slicer::Options& options, const plate::Configuration& machine,
             const plate::profile::Struct& profile, const std::string& dir, const std::string& output) {
    const std::string ext = fs::path(output).extension().string();
    if (ext == ".vatrix") return plate::WritePackage(dir, output);
    if (ext.size() > 1 && exporter::IsSupportedFormat(ext.substr(1))) {
        plate::PlateStruct record = plate;
        record.CustomDir = dir;
        auto file = exporter::ConvertTo({record, options, machine, profile}, ext.substr(1));
        fs::copy_file(file, output, fs::copy_options::overwrite_existing);
        fs::remove_all(file.parent_path());
        return;
    }
    if (!ext.empty()) Fail("{}: unknown output format {}", output, ext);
    fs::create_directories(output);
    fs::copy(dir, output, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Packs every copy of every model tightly on the build area and merges them into one mesh.
geometry::Mesh PackModels(const std::vector<geometry::Mesh>& meshes, const std::vector<int>& counts, const SliceArgs& a,
                          const plate::Configuration& machine) {
    meshops::TightOptions options;
    options.accuracy = a.accuracy;
    options.seed = a.seed;
    options.schedule.iterations = a.packSteps;
    const auto [areaX, areaY] = BuildArea(machine);
    options.plate = {areaX, areaY};
    options.meshes = true;
    int shown = -1;
    jobs::Job packing("", "pack");
    packing.Watch([&](double done) {
        int percent = int(done * 100);
        if (percent / 10 == shown) return;
        shown = percent / 10;
        std::fprintf(stderr, "Packing: %d%%\n", percent);
    });
    options.work = jobs::Progress(packing);
    auto packed = meshops::PackTight(meshes, counts, options);
    std::fprintf(stderr, "Packed %d copies in %.1f x %.1f mm (seed %llu)\n", packed.copies,
                 packed.layout.max[0] - packed.layout.min[0], packed.layout.max[1] - packed.layout.min[1],
                 static_cast<unsigned long long>(packed.seed));
    if (packed.fit < packed.copies) {
        Fail("only {} of {} copies fit the build area ({:.2f} x {:.2f} mm); try fewer --copies or --scale", packed.fit,
             packed.copies, areaX, areaY);
    }
    // One sort of the whole plate at the end: merging copy by copy sorted the growing mesh
    // again after every copy (a third of a second for twelve supported figurines).
    geometry::Mesh merged = geometry::Mesh::New();
    for (auto& copies : packed.meshesOut)
        for (auto& m : copies) {
            merged.MergeNoSort(m);
            m = geometry::Mesh{};
        }
    merged.SortVertexes();
    merged.SortByZ();
    merged.CalcBoundaries();
    return merged;
}

// The support configuration of the command line: read and checked before any model is read, so
// a bad configuration costs nothing. Its JSON as read (empty for the defaults).
document::SupportSettings SupportSettingsOf(const SliceArgs& a) {
    document::SupportSettings s;
    if (!a.supportConfig.empty()) {
        std::ifstream in(a.supportConfig);
        if (!in) Fail("cannot read support configuration {}", a.supportConfig);
        try {
            s.configJSON = nlohmann::json::parse(in);
        } catch (const nlohmann::json::exception& e) {
            Fail("support configuration {}: {}", a.supportConfig, e.what());
        }
        s.config = s.configJSON.get<supports::SupportCfg>();
    }
    s.config.Validate();
    return s;
}

// What the planner's own check still finds in mid-air: the count, and each region's layer,
// place and area (the first ten), so that a plate that would print onto nothing says so here.
void ReportMidAir(const document::StepResult& r, const document::CheckGrid& grid) {
    const document::PlanRecord& plan = *r.plan;
    const auto& air = plan.midAir;
    std::fprintf(stderr,
                 "Left in mid-air: %zu region%s (checked at %.3f mm pixels, %.3f mm layers); most area on one "
                 "contact over a region's first mm: %.2f mm²; supports inside the model (heads aside): %.3f mm³%s\n",
                 air.size(), air.size() == 1 ? "" : "s", grid.pixel_mm, grid.layer_mm, plan.contactArea,
                 plan.insideVolume, air.empty() ? "" : ":");
    for (std::size_t i = 0; i < air.size() && i < 10; i++) {
        const auto& region = air[i];
        std::fprintf(stderr, "  layer %d at (%.2f, %.2f, %.2f) mm, %.3f mm²%s\n", region.Layer + 1, region.Centre.X,
                     region.Centre.Y, region.Centre.Z, region.Area, region.OnModel ? "" : " (supports only)");
    }
    if (air.size() > 10) std::fprintf(stderr, "  and %zu more\n", air.size() - 10);
    std::fprintf(stderr, "Unreached points: %zu (where a straight pillar would fit: %d)\n", r.figures->unreached,
                 r.figures->straightFits);
}

void ReportSupports(const document::StepResult& tree, const document::StepResult& last,
                    const document::CheckGrid& grid) {
    const supports::TreeBuild& b = *tree.build;
    const document::SupportFigures& f = *tree.figures;
    int valid = 0;
    for (const auto& h : b.Heads) valid += h.IsValid();
    const double baseplate = &last == &tree ? 0 : last.seconds;
    std::fprintf(stderr,
                 "Supports: %zu points, %d heads (%zu dropped), %zu pillars, %zu bridges, %zu cross "
                 "bridges, %zu anchors; points %.2f s, planning %.2f s (ray index %.2f, heads %.2f, routing "
                 "%.2f, bracing %.2f), check %.2f s (%d replans), baseplate %.2f s, mesh %.2f s, total %.2f s\n",
                 tree.plan->points.size(), valid, b.Heads.size() - valid, b.Pillars.size(), b.Bridges.size(),
                 b.Crossbridges.size(), b.Anchors.size(), f.points_s, f.planning_s, f.octree_s, f.heads_s, f.routing_s,
                 f.bracing_s, f.check_s, f.checkRounds, baseplate, f.meshing_s, f.total_s + baseplate);
    ReportMidAir(tree, grid);
}

// The command line's models as a plate document: each file is read and held here (the
// document's mesh source), and the document's steps run one after the other with the figures
// of each on standard error, in the order the flags fix: repair, orientation, scale, hollowing
// and drain holes, then supports (lifted to the configuration's object_elevation_mm) and the
// baseplate. The answer is each model as it goes on the plate, with its supports.
class CommandDocument {
  public:
    CommandDocument(const SliceArgs& a, const plate::Configuration& machine, const plate::profile::Struct& profile)
        : a_(a), job_("", "slice-command") {
        contents_.machine = machine;
        contents_.profile = profile;
        document::SetMeshSource(
            [this](const std::string& object) { return geometry::Mesh(meshes_.at(std::stoul(object))); });
    }
    ~CommandDocument() {
        document::SetMeshSource(nullptr);
        document::DropDocument(kDocument);
    }

    geometry::Mesh Prepare(const std::string& path, const std::optional<document::SupportSettings>& support) {
        std::fprintf(stderr, "Reading %s\n", path.c_str());
        meshes_.push_back(ReadModel(path));
        document::Model m;
        m.key = "m" + std::to_string(meshes_.size());
        m.object = std::to_string(meshes_.size() - 1);
        contents_.models = {m};
        if (a_.repair) {
            std::fprintf(stderr, "Repairing %u facets\n", meshes_.back().Count());
            contents_.models[0].repair = document::RepairSettings{};
            auto r = Run(document::Step::Repair);
            for (const std::string& line : r->reportLines) std::fprintf(stderr, "  %s\n", line.c_str());
            if (!r->keptMessage.empty()) std::fprintf(stderr, "%s\n", r->keptMessage.c_str());
            std::fprintf(stderr, "Repaired: %u facets, %u vertices\n", r->mesh->Count(), r->mesh->VertexCount());
        }
        if (a_.orient) Orient();
        contents_.models[0].scale = float(a_.scale);
        if (a_.hollow > 0) Hollow();
        geometry::Mesh placed =
            support ? Supports(*support) : document::PlacedModel(*Run(document::Step::Drill), contents_.models[0]);
        // Only the plate goes on from here: the model's steps give their memory back at once.
        document::DropDocument(kDocument);
        meshes_.back() = geometry::Mesh{};
        return placed;
    }

  private:
    static constexpr const char* kDocument = "slice-command";

    document::ResultPtr Run(document::Step step) {
        document::Runner runner(kDocument, contents_, jobs::Progress(job_));
        return runner.Run(contents_.models[0].key, step);
    }

    // The volume as the unscaled model sees it; a machine without a Z travel limits X and Y.
    void Orient() {
        const auto [x, y, z] = contents_.machine.PlatformSize();
        const float s = float(a_.scale);
        document::OrientSettings volume{float(x) / s, float(y) / s, z > 0 ? float(z) / s : 0};
        contents_.models[0].orient = volume;
        auto r = Run(document::Step::Orient);
        std::fprintf(stderr, "Oriented: %s (support cost %.1f, height %.2f mm)\n",
                     r->report["turned"].get<bool>() ? "turned" : "kept as it was", r->report["cost"].get<float>(),
                     r->report["height"].get<float>());
        if (!r->report["fits"].get<bool>()) {
            std::fprintf(stderr,
                         "No orientation fits the build volume (%.2f x %.2f x %.2f mm); the one that needs the least "
                         "support is taken\n",
                         volume.width_mm, volume.depth_mm,
                         volume.height_mm > 0 ? volume.height_mm : std::numeric_limits<float>::max());
        }
    }

    // Hollows the model and drills its drain holes, with the figures on standard error.
    void Hollow() {
        const std::size_t before = Run(document::Step::Orient)->mesh->Count();
        contents_.models[0].hollow = meshops::HollowSettings{float(a_.hollow), a_.precision, a_.infill};
        auto hollowed = Run(document::Step::Hollow);
        std::fprintf(stderr, "Hollowed: %.2f mm wall at precision %u%s, %zu inner facets, %.2f s\n", a_.hollow,
                     a_.precision, a_.infill ? " with infill" : "", hollowed->mesh->Count() - before,
                     hollowed->seconds);
        if (a_.drains.empty()) return;
        for (const auto& d : a_.drains)
            contents_.models[0].holes.push_back(ParseDrain(d, *hollowed->mesh, float(a_.hollow)));
        auto drilled = Run(document::Step::Drill);
        std::fprintf(stderr, "Drilled %zu drain holes, %.2f s\n", contents_.models[0].holes.size(), drilled->seconds);
    }

    // Lifts the model to the configuration's elevation, places points, plans and braces the
    // supports (and the baseplate when asked); the model with their solids, sliced together
    // from the same geometry the editor shows.
    geometry::Mesh Supports(const document::SupportSettings& support) {
        const float zMin = Run(document::Step::Drill)->mesh->Bounds().ZMin;
        document::Model& m = contents_.models[0];
        m.matrix = geometry::Translate({0, 0, support.config.ObjectElevationMM - zMin});
        m.supports = support;
        m.baseplate = a_.baseplate;
        std::fprintf(stderr, "Placing supports\n");
        auto tree = Run(document::Step::Tree);
        auto last = Run(document::Step::Baseplate);
        ReportSupports(*tree, *last, contents_.Grid());
        return document::PlacedModel(*last, m);
    }

    const SliceArgs& a_;
    jobs::Job job_;
    document::Contents contents_;
    std::vector<geometry::Mesh> meshes_;
};

int Run(const SliceArgs& a) {
    plate::Configuration machine;
    if (!a.machineFile.empty()) settings::Load(a.machineFile, machine);
    else machine = CatalogueMachine(a.printer.empty() ? "mars" : a.printer);
    plate::profile::Struct profile = DefaultProfile();
    if (!a.profileFile.empty()) settings::Load(a.profileFile, profile);
    if (a.layerHeight > 0) profile.Depth = a.layerHeight * 1000;
    if (a.exposure > 0) profile.CureTime = a.exposure;
    if (a.bottomExposure > 0) profile.SupportCureTime = a.bottomExposure;
    if (a.bottomLayers >= 0) profile.SupportLayerNumber = a.bottomLayers;
    slicer::CheckSliceSettings(machine, profile);

    std::vector<int> counts(a.models.size(), 1);
    if (a.copies.size() == 1) counts.assign(a.models.size(), a.copies[0]);
    else if (!a.copies.empty() && a.copies.size() != a.models.size())
        Fail("--copies takes one value for all models or one per model ({} models, {} values)", a.models.size(),
             a.copies.size());
    else if (!a.copies.empty()) counts = a.copies;
    std::optional<document::SupportSettings> support;
    if (a.supports) support = SupportSettingsOf(a);
    // Each model gets its supports before packing, so its copies carry the same structure.
    std::vector<geometry::Mesh> meshes;
    {
        CommandDocument doc(a, machine, profile);
        for (const auto& path : a.models) meshes.push_back(doc.Prepare(path, support));
    }
    if (meshes.size() == 1 && counts[0] == 1) TurnToFit(meshes[0], machine);
    for (const auto& m : meshes) CheckFits(m, machine);
    geometry::Mesh mesh;
    if (a.models.size() == 1 && counts[0] == 1) {
        mesh = std::move(meshes[0]);
        CentreOnScreen(mesh);
    } else mesh = PackModels(meshes, counts, a, machine);
    slicer::CheckSliceMesh(mesh.Bounds(), profile);
    slicer::CheckSliceWork(mesh);

    auto options = slicer::job::SetRemoteOptions("", machine, "", "", false, profile);
    options->Boundary = mesh.Bounds();
    options->UpdateLayerCount();
    const std::string dir = options->OutputPath;
    // The plate directory is this command's scratch space: what the user keeps is the output.
    struct RemoveWhenDone {
        std::string dir;
        ~RemoveWhenDone() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } scratch{dir};
    // A print file is written straight from the layers in memory where the job allows it.
    const std::string ext = fs::path(a.output).extension().string();
    if (ext.size() > 1 && exporter::IsSupportedFormat(ext.substr(1)) && exporter::CanPrintDirectly(*options)) {
        std::fprintf(stderr, "Slicing %d layers into %s\n", options->LayerCount, a.output.c_str());
        const int layers = exporter::SliceToPrintFile(std::move(mesh), options, machine, profile, a.output);
        std::fprintf(stderr, "Done: %d layers\n", layers);
        return 0;
    }
    std::fprintf(stderr, "Slicing %d layers into %s\n", options->LayerCount, options->OutputPath.c_str());
    slicer::job::SliceStruct job;
    plate::PlateStruct plate = slicer::job::RemoteSliceMesh(job, std::move(mesh), options);
    std::fprintf(stderr, "Writing %s\n", a.output.c_str());
    Deliver(plate, *options, machine, profile, dir, a.output);
    std::fprintf(stderr, "Done: %d layers\n", plate.LayersCount);
    return 0;
}

}  // namespace

int SliceCommand(int argc, char** argv) {
    CLI::App app{"Slice a model into a plate directory, a plate package (.vatrix) or a print file", "slice"};
    SliceArgs a;
    app.add_option("models", a.models, "model files (.stl, .obj, .3mf); several are packed together")->required();
    app.add_option("-o,--output", a.output, "plate directory, NAME.vatrix or a print file (.ctb, .sl1, ...)")
        ->required();
    auto* printer = app.add_option(
        "--printer", a.printer,
        "machine short name (mars, photon, ld-002r, sl1, saturn4-ultra, ..., or own-NAME for a printer of your own)");
    app.add_option("--machine", a.machineFile, "machine configuration file (machine.json)")->excludes(printer);
    app.add_option("--profile", a.profileFile, "resin profile file (profile.json)");
    app.add_option("--scale", a.scale, "scale factor for the model")->check(CLI::PositiveNumber);
    app.add_option("--layer-height", a.layerHeight, "layer height, mm")->check(CLI::PositiveNumber);
    app.add_option("--exposure", a.exposure, "exposure of normal layers, s")->check(CLI::PositiveNumber);
    app.add_option("--bottom-exposure", a.bottomExposure, "exposure of bottom layers, s")->check(CLI::PositiveNumber);
    app.add_option("--bottom-layers", a.bottomLayers, "number of bottom layers")->check(CLI::NonNegativeNumber);
    app.add_option(
           "--copies", a.copies,
           "copies of each model: one value for all, or one per model (repeat the option or separate by commas)")
        ->check(CLI::Range(1, meshops::kTightMaxCopies))
        ->expected(1)
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--seed", a.seed, "seed of the packing (the same seed gives the same layout)");
    app.add_option("--accuracy", a.accuracy, "packing passes, 1 to 3 (the best wins)")->check(CLI::Range(1, 3));
    app.add_option("--pack-steps", a.packSteps, "annealing steps per packing pass")
        ->check(CLI::Range(std::int64_t(200), std::int64_t(100'000'000)));
    auto* sup = app.add_flag("--supports", a.supports, "lift the model and add tree supports");
    app.add_option("--support-config", a.supportConfig, "support configuration file (JSON)")->needs(sup);
    app.add_flag("--baseplate", a.baseplate, "add a baseplate under model and supports")->needs(sup);
    app.add_flag("--repair", a.repair, "repair the model before slicing (counts per step on standard error)");
    app.add_flag("--orient", a.orient, "turn the model to its best orientation before slicing (after --repair)");
    auto* hollow = app.add_option("--hollow", a.hollow, "hollow the model with a wall of this many mm")
                       ->check(CLI::PositiveNumber);
    app.add_flag("--infill", a.infill, "fill the cavity with a gyroid lattice")->needs(hollow);
    app.add_option("--precision", a.precision, "hollowing precision, 1 (draft) to 5 (finest)")
        ->check(CLI::Range(1, 5))
        ->needs(hollow);
    app.add_option("--drain", a.drains,
                   "drain hole X,Y,Z,R (mm, the model's frame after --orient and --scale): through the wall "
                   "along the surface normal at the nearest point; repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->needs(hollow);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        return Run(a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stiltwork slice: %s\n", e.what());
        return 1;
    }
}

}  // namespace stiltwork::app
