#pragma once
// The layer check of a sliced plate, made once by the server while it slices: per layer the
// lit area, the islands (8-connected groups of lit pixels) and the islands with nothing lit in
// the layer below (they start in mid-air and print onto nothing). The layer viewer shows these
// figures as they are, so its warnings are complete the moment slicing ends.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace stiltwork::slicer::job {

// Islands lighter in sum than half a fully lit pixel (the faint grey of an outline's edge) are
// not counted; their light still counts in the lit area.
// An island that starts in mid-air, in pixels of the layer image: a lit pixel of it near its
// middle (where a support would meet it) and its box, with its area.
struct IslandPlace {
    int X = 0, Y = 0;
    int MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;  // inclusive
    double Area = 0;                             // mm²
};

// At most this many places per layer, the largest islands first: a layer of specks would
// otherwise fill the statistics file.
inline constexpr std::size_t kMaxIslandPlaces = 16;

struct LayerScan {
    double LitArea = 0;  // mm², a grey pixel by its share of full light
    int Islands = 0;
    double LargestIsland = 0;         // mm²
    double SmallestIsland = 0;        // mm², 0 without islands
    int Unsupported = 0;              // islands with no lit pixel of the layer below under them
    std::vector<IslandPlace> Starts;  // where those islands are (kMaxIslandPlaces at most)
};

// The lit runs of one layer image, row by row: what the layer above is checked against.
struct LayerRuns {
    int Width = 0, Height = 0;
    std::vector<std::int32_t> Start, End;  // [Start, End) per run, rows in order, x ascending
    std::vector<double> Sum;               // the run's summed grey values
    std::vector<std::int32_t> RowFirst;    // Height + 1 entries: the runs of row y are RowFirst[y]..RowFirst[y+1]
};

// The runs of a grey image (one byte per pixel, rows of `stride` bytes). With a lit box (pixels
// [x0, x1) of rows [y0, y1)), every pixel outside it is known to be dark and is not read.
struct LitBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
LayerRuns RunsOf(std::span<const std::uint8_t> gray, int width, int height, std::size_t stride);
LayerRuns RunsOf(std::span<const std::uint8_t> gray, int width, int height, std::size_t stride, LitBox lit);

// The figures of a layer from its runs and those of the layer below (null for the first layer,
// whose islands stand on the build plate). pixelArea is one pixel's area in mm².
LayerScan ScanLayer(const LayerRuns& layer, const LayerRuns* below, double pixelArea);

// The images of a running job, handed in as its layers are written (on the workers' threads, in
// any order) and checked in layer order as soon as the layer below is there; only the runs of
// layers that arrived early wait, so memory holds a few layers' runs, not the images.
class LayerChecker {
  public:
    explicit LayerChecker(double pixelArea) : pixelArea_(pixelArea) {}
    // The layer's picture: gray, one byte per pixel, or RGBA (the brightest channel counts).
    void Add(int layer, const std::uint8_t* pixels, int width, int height, std::size_t stride, bool rgba,
             std::optional<LitBox> lit = std::nullopt);
    // A layer that will not come (its picture is not one this check reads): no result.
    void GiveUp();
    // The figures of layers 1..layers once every one of them has been checked; none otherwise.
    std::optional<std::vector<LayerScan>> Result(int layers) const;

  private:
    mutable std::mutex mu_;
    double pixelArea_;
    bool gaveUp_ = false;
    int next_ = 1;
    LayerRuns previous_;
    std::map<int, LayerRuns> waiting_;
    std::vector<LayerScan> done_;
};

}  // namespace stiltwork::slicer::job
