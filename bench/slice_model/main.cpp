// slice_model: renders one model into layer images with the render engine alone and reports the
// time taken, so the engine can be measured before the HTTP slice jobs exist.
//
//   slice_model MODEL.stl MACHINE.json PROFILE.json OUTPUT_DIR [--cores N] [--scale S]
#include "core/error.hpp"
#include "core/settings.hpp"
#include "core/worker_limit.hpp"
#include "io/reader.hpp"
#include "io/stl.hpp"
#include "plate/configuration.hpp"
#include "plate/plate_struct.hpp"
#include "plate/profile.hpp"
#include "slicer/effects/mask.hpp"
#include "slicer/options.hpp"
#include "slicer/render/engine.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace stiltwork;

namespace {

// Runs the render engine on one model from the command line and prints how long loading and
// rendering took. Settings and mesh are read first, then the options are filled from the mesh's
// bounds, and only then does the engine take the mesh over and slice it. Wrong usage returns 2, a
// failed job or an exception 1.
int Usage() {
    std::fprintf(stderr, "usage: slice_model MODEL.stl MACHINE.json PROFILE.json OUTPUT_DIR [--cores N] [--scale S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Usage();
    int cores = 0;
    float scale = 1;
    for (int i = 5; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--cores") cores = std::atoi(argv[i + 1]);
        else if (flag == "--scale") scale = std::strtof(argv[i + 1], nullptr);
        else return Usage();
    }
    try {
        const auto started = std::chrono::steady_clock::now();
        plate::Configuration config;
        settings::Load(argv[2], config);
        plate::profile::Struct profile;
        settings::Load(argv[3], profile);
        std::filesystem::create_directories(argv[4]);

        io::stl::STL stl = io::stl::Parse(io::FileReader(argv[1]));
        // Moves the mesh part out of the parsed STL instead of copying it; stl is not read again.
        geometry::Mesh mesh = std::move(static_cast<geometry::Mesh&>(stl));
        if (mesh.Count() == 0) stiltwork::Fail("model {} has no triangles", argv[1]);
        // strtof gives 0 for text that is no number, so such a scale, like a negative one, leaves
        // the model at its own size.
        if (scale != 1 && scale > 0) {
            for (auto& v : mesh.V) v = {v.X * scale, v.Y * scale, v.Z * scale};
            mesh.CalcBoundaries();
        }
        const auto loaded = std::chrono::steady_clock::now();

        plate::PlateStruct plate;
        auto identity = [](const plate::Configuration&, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                           std::uint8_t a) {
            return plate::RGBA{r, g, b, a};
        };
        auto options = slicer::Options::New(config, std::string(argv[4]), 0, slicer::ColorFilter(identity), plate,
                                            profile, slicer::MaskLoader(slicer::mask::Load), plate::HostBuild());
        // Bounds must be taken before the mesh is moved into the engine. The screen offset below
        // is worked out from this Boundary, so it has to be set first.
        options->Boundary = mesh.Bounds();
        std::tie(options->XOffset, options->YOffset) =
            geometry::OffsetOnScreen(options->Boundary, options->AutoCenter, options->XPixelSize, options->YPixelSize,
                                     options->PHeight, options->PWidth, options->ImageRotate);
        options->UpdateLayerCount();
        // Comes before the engine is made, so that the limit is in place by then. Without --cores
        // the value stays 0 and the default is kept.
        if (cores > 0) workers::SetCores(cores);

        auto engine = slicer::Engine::New(options);
        engine->SetMesh(std::move(mesh));
        auto [ok, layers] = engine->SliceFile("");
        const auto finished = std::chrono::steady_clock::now();

        const double load = std::chrono::duration<double>(loaded - started).count();
        // Counts from the end of loading, so setting up the options and the engine is part of the
        // render time and of the layers/s figure: 300 layers in 12 s print as 25.0.
        const double render = std::chrono::duration<double>(finished - loaded).count();
        const auto outcome = engine->Job().Read();
        std::printf("%s: %d layers of %dx%d in %.2f s (%.1f layers/s), load %.2f s, %zu faulty, pool %d\n",
                    ok ? "ok" : "FAILED", layers, options->PWidth, options->PHeight, render,
                    render > 0 ? layers / render : 0.0, load, outcome.Faults.size(), engine->concurrent);
        if (!ok && !outcome.Error.empty()) std::fprintf(stderr, "slice_model: %s\n", outcome.Error.c_str());
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "slice_model: %s\n", e.what());
        return 1;
    }
}
