#pragma once
// Per-layer work over a whole print, and the print's duration.
#include "printfile/printable.hpp"

#include <chrono>
#include <cstdint>
#include <functional>

namespace stiltwork::printfile {

// Calls fn once per layer on worker threads, at most one per processor at a time, and returns
// when every layer has finished. A worker holds only the layer it works on, so a conversion
// never keeps more than one decoded layer per worker; the workers are as many as layer images
// of the print's size fit kLayerImageBudgetBytes (at least one), so big screens do not multiply
// their images by the cores. The first exception thrown by fn stops the handing out of further
// layers and is rethrown once the running ones have finished.
inline constexpr std::size_t kLayerImageBudgetBytes = std::size_t(512) << 20;
int LayerWorkers(const Printable& printable);
void WithAllLayers(const Printable& printable, const std::function<void(const Printable&, int)>& fn);

// WithAllLayers for writers that put layers into the file one after another: make(printable,
// index) runs on the workers as there, and finish(index) runs for layers 0, 1, 2 ... in turn, one
// call at a time, on the worker that completed the run of made layers. A worker that would make
// a layer `window` or more ahead of the next one to finish waits first, so a writer that keeps
// what it made until the layer is finished holds at most `window` layers (0: twice the
// workers). A failure in either stops the walk as in WithAllLayers; unfinished layers stay so.
void WithLayersInOrder(const Printable& printable, const std::function<void(const Printable&, int)>& make,
                       const std::function<void(int)>& finish, int window = 0);

// Receives (finished layers, total layers) after each layer. None by default; the command line
// installs one. Called from worker threads, one call at a time.
using ProgressSink = std::function<void(int done, int total)>;
void SetProgressSink(ProgressSink sink);

// Duration of one layer's exposure with its lift and retract moves, in seconds.
float ExposureSeconds(const printfile::Exposure& exposure);

// The sum over all layers of the duration of their exposure.
std::chrono::nanoseconds PrintDuration(const Printable& printable);

// Whole seconds of the print duration, as the binary headers store it.
std::uint32_t PrintSeconds(const Printable& printable);

}  // namespace stiltwork::printfile
