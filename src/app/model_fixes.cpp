#include "app/model_fixes.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/error.hpp"
#include "io/load_type.hpp"
#include "meshops/repair.hpp"

namespace stiltwork::app {

namespace {

std::string Kind(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // a plain char can give for non-ASCII bytes. ".STL" becomes ".stl" here and "stl" on return.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".stl" || ext == ".obj" || ext == ".3mf") return ext.substr(1);
    Fail("{}: not a model file (.stl, .obj or .3mf)", path);
}

}  // namespace

geometry::Mesh ReadModel(const std::string& path) {
    std::string kind = Kind(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) Fail("{}: no such file", path);
    geometry::Mesh mesh = io::LoadType(path, kind);
    if (mesh.Count() == 0) Fail("{}: no triangles could be read", path);
    // The slicer and the repairer walk triangles bottom-up, as every mesh that reaches the
    // server is ordered; a model file in any other order would lose its lower layers.
    mesh.SortVertexes();
    mesh.SortByZ();
    mesh.CalcBoundaries();
    return mesh;
}

void RepairModel(geometry::Mesh& mesh) {
    std::fprintf(stderr, "Repairing %u facets\n", mesh.Count());
    meshops::RepairOutcome outcome = meshops::RepairUnlessWorse(mesh, 0);
    for (const std::string& line : outcome.report.Lines()) std::fprintf(stderr, "  %s\n", line.c_str());
    if (outcome.kept) std::fprintf(stderr, "%s\n", outcome.message.c_str());
    std::fprintf(stderr, "Repaired: %u facets, %u vertices\n", mesh.Count(), mesh.VertexCount());
}

}  // namespace stiltwork::app
