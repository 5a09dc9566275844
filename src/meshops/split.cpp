/*
 * Cuts a mesh into one mesh per connected component. Facet adjacency feeds the winding
 * classification, whose order and start arrays list each component's facets as one run, and each
 * run is rebuilt as a mesh of its own. The work splits evenly: progress reaches 0.5 after
 * classification, and the rest follows the components.
 */
#include "meshops/split.hpp"

#include "geometry/manipulate.hpp"
#include "geometry/neighbor.hpp"
#include "meshops/winding.hpp"

namespace stiltwork::meshops {

namespace {

// Specks of this many facets or fewer are not worth a model of their own.
constexpr std::uint32_t kSpeckFacets = 3;

geometry::Mesh PieceMesh(const geometry::Mesh& mesh, const Windings& w, std::uint32_t c) {
    std::vector<geometry::Vertex> corners;
    corners.reserve(3 * std::size_t(w.start[c + 1] - w.start[c]));
    for (std::uint32_t i = w.start[c]; i < w.start[c + 1]; ++i) {
        auto [p1, p2, p3] = mesh.Tri(w.order[i]);
        corners.insert(corners.end(), {p1, p2, p3});
    }
    geometry::Mesh piece = geometry::manipulate::MeshFromVertices(corners);
    piece.SortByZ();
    return piece;
}

Pieces Separate(const geometry::Mesh& mesh, std::uint32_t minFacets, std::size_t maxPieces, jobs::Progress work) {
    Windings w = ClassifyWindings(mesh, geometry::BuildNbrs(mesh));
    work.Set(0.5);
    work.Check();
    Pieces pieces;
    // Counted before specks are dropped: a body plus one 2-facet speck makes two components, so
    // the body comes back alone with the error left empty.
    if (w.count <= 1 || w.count > maxPieces) {
        pieces.meshes.push_back(mesh.Clone());
        pieces.error = kSameAsInput;
        work.Set(1);
        return pieces;
    }
    for (std::uint32_t c = 0; c < w.count; ++c) {
        if (w.start[c + 1] - w.start[c] < minFacets) continue;
        pieces.meshes.push_back(PieceMesh(mesh, w, c));
        work.Set(0.5 + 0.5 * double(c + 1) / double(w.count));
        work.Check();
    }
    work.Set(1);
    return pieces;
}

}  // namespace

Pieces Split(const geometry::Mesh& mesh, jobs::Progress work) {
    // The size test is a strict less-than, so a minimum of 4 drops 3 facets and keeps 4.
    return Separate(mesh, kSpeckFacets + 1, std::numeric_limits<std::size_t>::max(), work);
}

}  // namespace stiltwork::meshops
