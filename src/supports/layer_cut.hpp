#pragma once
// Model and support structure cut into layers of pixel runs, for the planner's checks of its
// own result. The model's section comes from its triangles with the nonzero rule (overlapping
// shells and the supports that enter the model add up instead of cancelling); the supports are
// cut from the structure itself (pillars, pedestals, bridges, joints and heads as the round
// solids they are meshed into; the bracing between pillars aside), so no support mesh is built
// for the check.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/mesh.hpp"
#include "supports/tree_build.hpp"
#include "supports/worker_seats.hpp"

namespace stiltwork::supports {

using geometry::Mesh;

struct LayerGrid {
    float Pixel = 0.05f;  // mm, square pixels of the check
    float Layer = 0.05f;  // mm, layer height; layer k is cut at (k + 0.5) * Layer above the plate
};

struct Run {
    int Start, End;  // pixels [Start, End)
};

// The lit runs of one layer, row by row.
struct LayerRuns {
    std::vector<Run> Runs;
    std::vector<int> RowFirst;  // rows + 1 entries: the runs of row j are RowFirst[j]..RowFirst[j + 1]
};

// A support element as the check cuts it: a vertical frustum (pillars, pedestals) or a capsule,
// the points within R of the segment A-B (bridges, joints, pieces of heads).
struct CutSolid {
    // What the solid was cut from: the element's kind and its position in its list.
    enum class Kind : std::uint8_t { Head, Anchor, Pillar, Pedestal, Joint, Junction, Bridge };
    Kind Of = Kind::Pillar;
    int Index = -1;
    bool Vertical = false;
    Vertex A, B;  // vertical: A is the bottom centre, B the top centre
    float R = 0, RTop = 0;
    float ZMin = 0, ZMax = 0;
    bool Tip = false;  // a head or an anchor: its pin enters the model by design
};

class ModelSections;

class LayerCutter {
  public:
    // build may be null: the model alone. A copy made before any cut shares the sorted
    // triangles and solids, so cutters for runs of layers side by side cost no more memory.
    // The pixels lie on a lattice set by the model's own bounds (widened by whole pixels where
    // the supports reach farther), so that the model's section is the same in every cutter of
    // one model and grid; sections, when given (of the same model and grid), holds it already
    // cut for the layers it kept.
    LayerCutter(const Mesh& model, const TreeBuild* build, LayerGrid grid, const ModelSections* sections = nullptr);

    // False when there is nothing to cut (no triangles, a grid that is not positive, or an
    // area beyond any screen).
    bool Valid() const { return valid_; }
    int Layers() const { return layers_; }
    int Width() const { return W_; }
    int Height() const { return H_; }
    float Z(int k) const { return (float(k) + 0.5f) * grid_.Layer; }
    float RowY(int j) const { return y0_ + (float(j) + 0.5f) * grid_.Pixel; }
    float ColumnX(int i) const { return x0_ + (float(i) + 0.5f) * grid_.Pixel; }
    int Column(float x) const;  // the pixel holding x (may lie outside 0..Width-1)
    int Row(float y) const;
    const LayerGrid& Grid() const { return grid_; }

    // Cuts layer k into runs; layers are cut in ascending order (any may be skipped).
    void Cut(int k, LayerRuns& out);

    // The support solids as cut (a head is several).
    const std::vector<CutSolid>& Solids() const { return src_->Solids; }
    // A standing solid is the same in every layer it crosses: an upright pillar of one radius,
    // wider than two pixels, whose cut those layers share pixel for pixel. Its first and last
    // layer: those whose cut heights lie in its height range.
    bool Standing(std::uint32_t solid) const;
    int FirstLayer(const CutSolid& s) const;
    int LastLayer(const CutSolid& s) const;
    // The runs of a solid's cut at layer k, each with its row.
    void SolidRuns(const CutSolid& s, int k, std::vector<std::pair<int, Run>>& out) const;
    // With leave set, Cut leaves every standing solid out after its first layer, and the inside
    // counts leave standing solids out altogether: the caller answers for them (a region that
    // meets a standing solid above its first layer stands on it; StandingInside counts them).
    void LeaveStanding(bool leave) { leaveStanding_ = leave; }
    // A standing solid's pixels inside the model's section over all its layers, and the height
    // of the highest layer where it is inside (-1e30 when never); needs the model's sections.
    long long StandingInside(std::uint32_t solid, float& top) const;
    // Pixels of pillars, bridges, joints and pedestals inside the model's section, summed over
    // the layers cut so far (heads and anchors are not counted: their pins enter the model).
    long long InsidePixels() const { return inside_; }
    // The same pixels by solid: the kind and index of each solid that entered the model, with
    // its pixels (solids that never did are left out).
    struct SolidInside {
        CutSolid::Kind Of;
        int Index;
        long long Pixels;
        float Top;  // the height of the highest layer where it was inside
    };
    std::vector<SolidInside> InsideBySolid() const;
    // Starts both counts again at zero.
    void ForgetInside() {
        inside_ = 0;
        std::fill(insideOf_.begin(), insideOf_.end(), 0);
        std::fill(insideTop_.begin(), insideTop_.end(), -1e30f);
    }

  private:
    friend class ModelSections;
    // The model's runs of layer k into rowRuns_, from its triangles.
    void CutModel(int k);

    const Mesh& model_;
    LayerGrid grid_;
    const ModelSections* sections_ = nullptr;
    bool leaveStanding_ = false;
    bool valid_ = false;
    float x0_ = 0, y0_ = 0;
    int W_ = 0, H_ = 0, layers_ = 0;
    int padX_ = 0, padY_ = 0;  // whole pixels the lattice was widened by, left of and below the model
    // What every copy shares: the solids, and triangles and solids in the order of their lowest
    // points with each triangle's height range.
    struct Source {
        std::vector<CutSolid> Solids;
        std::vector<char> Standing;
        std::vector<std::uint32_t> Tris, SolidOrder;
        std::vector<float> Low, High;
    };
    std::shared_ptr<const Source> src_;
    std::vector<std::uint32_t> activeT_, activeS_;
    std::size_t nextT_ = 0, nextS_ = 0;
    struct Crossing {
        float X;
        int Wind;
    };
    std::vector<std::vector<Crossing>> rows_;
    std::vector<std::vector<Run>> rowRuns_;
    std::vector<int> touched_;
    std::vector<std::pair<int, Run>> solidRuns_;
    std::vector<int> modelRuns_;  // per row, how many of its runs are the model's
    long long inside_ = 0;
    std::vector<long long> insideOf_;  // per solid, as inside_
    std::vector<float> insideTop_;     // per solid, the last layer's height where it was inside
};

// The model's own section at every layer of a grid, cut once (layers side by side) and read by
// every check of every plan of one request: the model stays as it is from plan to plan, only the
// supports change. Layers past maxBytes of runs are not kept; a cutter cuts those itself.
class ModelSections {
  public:
    ModelSections(const Mesh& model, LayerGrid grid, const WorkerSeats& seats = {},
                  std::size_t maxBytes = std::size_t(256) << 20);
    bool Has(int k) const { return k >= 0 && k < int(layers_.size()) && layers_[std::size_t(k)].Kept; }
    bool Serves(const Mesh& model, LayerGrid grid) const {
        return &model == &model_ && grid.Pixel == grid_.Pixel && grid.Layer == grid_.Layer;
    }
    std::size_t Bytes() const { return bytes_; }
    // True when the model was cut (its every layer, kept or not, lies below Layers()).
    bool Covers() const { return !layers_.empty(); }
    int Layers() const { return int(layers_.size()); }
    // True when every layer of the model is kept.
    bool KeepsAll() const;

  private:
    friend class LayerCutter;
    // The runs of rows Row0.. (RowFirst has one entry more than the rows kept).
    struct Layer {
        bool Kept = false;
        int Row0 = 0;
        std::vector<int> RowFirst;
        std::vector<Run> Runs;
        // The runs of row j (of the sections' lattice); empty outside the rows kept.
        std::pair<const Run*, const Run*> Row(int j) const {
            const int r = j - Row0;
            if (r < 0 || r + 1 >= int(RowFirst.size())) return {nullptr, nullptr};
            return {Runs.data() + RowFirst[std::size_t(r)], Runs.data() + RowFirst[std::size_t(r) + 1]};
        }
    };
    static constexpr int kBand = 16;
    const Mesh& model_;
    LayerGrid grid_;
    std::vector<Layer> layers_;
    // Per band of kBand layers, the union of their sections (whether a solid may meet the model
    // there at all).
    std::vector<Layer> bands_;
    std::size_t bytes_ = 0;
};

// Regions of one layer: runs of neighbouring rows that overlap or touch at a corner (8-connected)
// share a root in parent.
void LabelRegions(const LayerRuns& layer, int rows, std::vector<int>& parent);
int RootOf(std::vector<int>& parent, int i);
// For each root of parent, whether one of its pixels is lit in below.
std::vector<char> HeldFromBelow(const LayerRuns& layer, const LayerRuns& below, int rows, std::vector<int>& parent);

}  // namespace stiltwork::supports
