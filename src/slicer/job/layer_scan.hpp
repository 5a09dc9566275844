#pragma once
// The layer check of a sliced plate, made once by the server while it slices: per layer the
// lit area, the islands (8-connected groups of lit pixels) and the islands with nothing lit in
// the layer below (they start in mid-air and print onto nothing). The layer viewer shows these
// figures as they are, so its warnings are complete the moment slicing ends.
#include <cstdint>
#include <functional>
#include <string>
#include <span>
#include <vector>

namespace stiltwork::slicer::job {

// Islands lighter in sum than half a fully lit pixel (the faint grey of an outline's edge) are
// not counted; their light still counts in the lit area.
struct LayerScan {
    double LitArea = 0;       // mm², a grey pixel by its share of full light
    int Islands = 0;
    double LargestIsland = 0;   // mm²
    double SmallestIsland = 0;  // mm², 0 without islands
    int Unsupported = 0;        // islands with no lit pixel of the layer below under them
};

// The lit runs of one layer image, row by row: what the layer above is checked against.
struct LayerRuns {
    int Width = 0, Height = 0;
    std::vector<std::int32_t> Start, End;  // [Start, End) per run, rows in order, x ascending
    std::vector<double> Sum;               // the run's summed grey values
    std::vector<std::int32_t> RowFirst;    // Height + 1 entries: the runs of row y are RowFirst[y]..RowFirst[y+1]
};

// The runs of a grey image (one byte per pixel, rows of `stride` bytes).
LayerRuns RunsOf(std::span<const std::uint8_t> gray, int width, int height, std::size_t stride);

// The figures of a layer from its runs and those of the layer below (null for the first layer,
// whose islands stand on the build plate). pixelArea is one pixel's area in mm².
LayerScan ScanLayer(const LayerRuns& layer, const LayerRuns* below, double pixelArea);

// Reads the layer images 1..layers through `read` (gray, one byte per pixel; an empty image
// for a layer that has none) on up to `threads` threads and scans them in order. Memory holds
// a few layers' runs at a time, never all images.
struct GrayLayer {
    int Width = 0, Height = 0;
    std::size_t Stride = 0;
    std::vector<std::uint8_t> Pix;
};
std::vector<LayerScan> ScanLayers(int layers, double pixelArea, int threads,
                                  const std::function<GrayLayer(int layer)>& read);

// The same over the layer files of a plate directory: dir + "/" + n + suffix + ".png"; the
// brightest of red, green and blue counts for colour layers.
std::vector<LayerScan> ScanLayerFiles(const std::string& dir, const std::string& suffix, int layers,
                                      double pixelArea, int threads);

}  // namespace stiltwork::slicer::job
