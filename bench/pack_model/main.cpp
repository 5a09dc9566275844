// pack_model: packs copies of one model on the plate and prints the box around all copies (the
// bodies, without the packer's margins) and the time the packing took.
//
//   pack_model MODEL COPIES [--scale S] [--steps N] [--seed N] [--accuracy 1..3] [--stl OUT.stl]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/mesh.hpp"
#include "io/load_type.hpp"
#include "meshops/tight.hpp"

using namespace stiltwork;

// Loads a model, scales it, has PackTight place the copies and prints the size of the resulting
// layout with the time taken. Only the packing call is timed; loading, scaling and the optional
// STL of the packed plate stay outside. Bad arguments end with 2, an exception with 1.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: pack_model MODEL COPIES [--scale S] [--steps N] [--seed N] [--accuracy 1..3] [--stl OUT.stl]\n");
        return 2;
    }
    std::string path = argv[1], stl;
    int copies = std::atoi(argv[2]);
    double scale = 1;
    meshops::TightOptions options;
    options.seed = 1;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--scale") scale = std::atof(argv[i + 1]);
        else if (a == "--steps") options.schedule.iterations = std::atoll(argv[i + 1]);
        else if (a == "--seed") options.seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--accuracy") options.accuracy = std::atoi(argv[i + 1]);
        else if (a == "--stl") stl = argv[i + 1];
        else return std::fprintf(stderr, "unknown option %s\n", a.c_str()), 2;
    }
    try {
        // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the
        // extension. "part.STL" ends up as "stl".
        std::string ext = path.substr(path.rfind('.') + 1);
        for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        geometry::Mesh mesh = io::LoadType(path, ext);
        for (std::uint32_t i = 0; i < mesh.VertexCount(); ++i) {
            auto& v = mesh.VertexByID(i);
            v = {float(v.X * scale), float(v.Y * scale), float(v.Z * scale)};
        }
        // The vertices were changed in place, so the bounds have to be worked out again before
        // packing.
        mesh.CalcBoundaries();
        // Placed meshes are asked for just when --stl is given; the merge below reads them from
        // meshesOut[0], the entry of the single model.
        options.meshes = !stl.empty();
        auto start = std::chrono::steady_clock::now();
        auto r = meshops::PackTight(std::vector<geometry::Mesh>{mesh}, std::vector<int>{copies}, options);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A layout from (10, 20) to (70, 60) gives 60 x 40 mm and 2400 mm2: the area of the box,
        // gaps included.
        double w = r.layout.max[0] - r.layout.min[0], d = r.layout.max[1] - r.layout.min[1];
        std::printf("copies %d box %.2f x %.2f mm area %.1f mm2 time %.3f s steps %lld passes %d\n", copies, w, d,
                    w * d, seconds, static_cast<long long>(options.schedule.iterations), options.accuracy);
        if (!stl.empty()) {
            geometry::Mesh all = geometry::Mesh::New();
            for (const auto& m : r.meshesOut[0]) all.MergeNoSort(m);
            all.SaveSTL(stl);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack_model: %s\n", e.what());
        return 1;
    }
    return 0;
}
