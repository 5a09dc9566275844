#pragma once
// Plane slicing: cuts the indexed mesh with the horizontal plane at z and hands every closed
// loop to a drawer, labelled as the outline of solid material or of a hole.
//
// The cut follows mesh topology: it walks from triangle to triangle across shared edges (edges
// whose ends lie at the same positions, however the vertices are numbered), so a loop's
// segments come out already in order. Where the mesh is broken (open edges, flipped or
// duplicated triangles) the walk falls back to a looser vertex match, and chains that still do
// not close are joined end to end by a tolerance ladder. A broken mesh never stops slicing:
// the layer is only reported faulty.
//
// The mesh must be in the order every mesh entering the program gets: each triangle's lowest
// corner first, triangles sorted bottom-up by that corner's Z in steps of 0.1 mm. Many layers
// are sliced at once from several threads: all slicing operations are const.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/mesh.hpp"
#include "slicer/slice/layer_index.hpp"
#include "slicer/slice/points.hpp"

namespace stiltwork::slicer {
class Options;
}

namespace stiltwork::slicer::slice {

class LayerIndex;

// Receives one finished loop: filled is true for solid material, false for a hole; repaired
// is true for loops joined by the tolerance ladder.
using DrawLoop = std::function<void(const Points& loop, bool filled, bool repaired)>;

// How one walked group of triangles ended.
struct LoopRecord {
    bool perfectLoop = false;  // closed by the forward edge walk alone
    bool closeLoop = false;    // closed by edge or by loose match
    int looseTriangle = 0;     // triangles attached by loose matching
};

// How the cut of one layer went where the mesh is broken.
struct LayerOutcome {
    int openOutlines = 0;  // outlines the walk could not close (joined end to end, or dropped)
    int leftOpen = 0;      // of those, outlines still open after joining: left out of the layer
};

class Slicer {
  public:
    Slicer() = default;
    explicit Slicer(geometry::Mesh mesh, std::shared_ptr<Options> options = nullptr)
        : mesh_(std::make_shared<const geometry::Mesh>(std::move(mesh))), options_(std::move(options)) {
        spans_ = ZSpansOf(*mesh_);
    }

    void SetMesh(geometry::Mesh mesh) {
        mesh_ = std::make_shared<const geometry::Mesh>(std::move(mesh));
        spans_ = ZSpansOf(*mesh_);
    }
    const geometry::Mesh& Mesh() const { return *mesh_; }
    // The mesh itself, for work beside the slicing that may outlive it (the 3D preview): no copy.
    const std::shared_ptr<const geometry::Mesh>& SharedMesh() const { return mesh_; }
    const std::shared_ptr<Options>& Opts() const { return options_; }

    // Cuts triangles first..last (inclusive) at z, hands each loop to draw, then calls the
    // drawer's CalcBoundary(). False when open chains were left that could not be closed (the
    // caller records the layer as faulty).
    template <class Drawer>
    bool SliceLayer(Drawer& drawer, const DrawLoop& draw, int layer, std::uint32_t first, std::uint32_t last, float z,
                    LayerOutcome* outcome = nullptr) const {
        const bool complete = CutLayer(draw, layer, first, last, z, outcome);
        drawer.CalcBoundary();
        return complete;
    }
    // The same with the drawer's SegmentRaster as draw.
    template <class Drawer>
    bool SliceLayer(Drawer& drawer, int layer, std::uint32_t first, std::uint32_t last, float z,
                    LayerOutcome* outcome = nullptr) const {
        return SliceLayer(
            drawer,
            [&drawer](const Points& loop, bool filled, bool repaired) { drawer.SegmentRaster(loop, filled, repaired); },
            layer, first, last, z, outcome);
    }
    // The cut itself, without a drawer; outcome (when given) receives the open-outline counts.
    bool CutLayer(const DrawLoop& draw, int layer, std::uint32_t first, std::uint32_t last, float z,
                  LayerOutcome* outcome = nullptr) const;

    // Moves a window of triangle numbers up to height z: first skips the leading triangles
    // that end below z, last takes in every triangle starting at most 0.2 above z (the margin
    // covers the 0.1 mm steps of the triangle order).
    std::pair<std::uint32_t, std::uint32_t> AtHeight(float z, std::uint32_t first, std::uint32_t last) const;
    // AtHeight, then first walks back over triangles that still reach above z; serves single
    // layers sliced without a running window (AtHeightBiDir(z, 0, 0)).
    std::pair<std::uint32_t, std::uint32_t> AtHeightBiDir(float z, std::uint32_t first, std::uint32_t last) const;
    // The triangles of the window that the plane at z cuts, ascending.
    std::vector<std::uint32_t> SelectTris(float z, std::uint32_t first, std::uint32_t last) const;

    // Detail score of adaptive layer thickness between two heights' cut triangles (ascending
    // lists): high for shallow slopes and for triangles that appear or vanish between them.
    float CompareTrisDetails(float layerSpan, float step, const std::vector<std::uint32_t>& previous,
                             const std::vector<std::uint32_t>& current) const;

    // The segment's midpoint moved by 1e-4 along its triangle's normal (X and Y).
    std::pair<float, float> MvByTriNorm(const Point& p) const;
    static bool IsQualifiedMatch(float za, float zb, float z, std::uint32_t i1, std::uint32_t j1, std::uint32_t i2,
                                 std::uint32_t j2);

    // --- the walk, exposed for tests ---
    struct Connection {
        bool connected = false;
        int third = 0;  // position in b of b's vertex off the shared edge
    };
    // Cut triangles a and b share an edge (two corners at the same positions) that the plane at z
    // crosses: one end at or below z, the other above.
    Connection IsConnected(const LayerIndex& index, std::uint32_t a, std::uint32_t b, float z) const;
    // Groups one loop's triangles out of the index, in walk order.
    std::vector<std::uint32_t> GroupTris(LayerIndex& index, float z, LoopRecord& record) const;
    // One segment per triangle, in the group's order.
    Points CutTris(const std::vector<std::uint32_t>& group, float z) const;
    // Solid (true) or hole, by probes just outside each segment along its triangle's normal.
    bool IsFilled(const Points& loop) const;

  private:
    struct Step {
        bool found = false;
        std::uint32_t tri = 0;
        int from = -1;
    };
    Step TriMatchFind(const LayerIndex& index, std::uint32_t a, int from, float z) const;
    float ClosestPoint(std::uint32_t a, std::uint32_t b, int ia, int jb, float z) const;
    std::pair<float, bool> LooseConnection(std::uint32_t a, std::uint32_t b, float z) const;
    Step TriLoseMatchFind(const LayerIndex& index, std::uint32_t a, float z) const;
    float TriangleDiff(std::uint32_t t, float step) const;

    std::shared_ptr<const geometry::Mesh> mesh_ = std::make_shared<const geometry::Mesh>();
    // Each triangle's heights side by side, so a layer finds the triangles its plane cuts in one
    // sequential pass over its window instead of three vertex lookups per triangle.
    std::shared_ptr<const ZSpans> spans_ = std::make_shared<const ZSpans>();
    std::shared_ptr<Options> options_;
};

}  // namespace stiltwork::slicer::slice
