#pragma once
// Layer-height planning: multi-thickness bands given by the plate, and adaptive heights that put
// thin layers where the surface is shallow or changes, thick ones on steep walls. Both produce
// the list of layer tops above the base (the options' DynamicThickness).
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace stiltwork::slicer {

// "height:thickness" entries separated by ","; heights in mm, thicknesses in µm. From zMin up,
// each entry adds layers of its thickness while the running height is at most the entry's
// height and the mesh top. Entries without a colon, or whose thickness is not a positive number,
// are ignored (a zero thickness would never advance).
std::vector<float> ProcessMultiThickness(std::string_view multi, float zMin, float zMax);

// One adaptive sample on a grid of half the minimum thickness.
struct adpLayer {
    int id = 0;
    float rate = 0;    // detail score
    bool use = false;  // a layer top is placed here
};

namespace adaptive {

bool tagForPrint(std::vector<adpLayer>& samples, int k, int gap, int maxGap);
// Returns the number marked and the rate of the last sample looked at.
std::pair<int, float> chooseAdaptiveLayers(std::vector<adpLayer>& samples, int limit, int budget, int gap, int maxGap);
int chooseCumulativeLayers(std::vector<adpLayer>& samples, int gap, int maxGap, float x);
int chooseBasicLayers(std::vector<adpLayer>& samples, int gap, int maxGap);

}  // namespace adaptive

struct AdaptiveSettings {
    int Min = 0;     // AdaptSlicingMin, µm (0 → 20)
    int Max = 0;     // AdaptSlicingMax, µm (below Min → 2 × Min)
    float Base = 0;  // 0 when slicing from zero, else the box's ZMin
    float ZMax = 0;
    double Thickness = 0;  // profile layer thickness, µm
    int SupportLayerNumber = 0;
};

struct AdaptivePlan {
    bool Enough = false;                    // false: no sample fits, uniform layers stay
    std::vector<float> Heights;             // the new DynamicThickness
    int A = 0, U = 0, V = 0, W = 0, M = 0;  // marks per pass and the layer target, for the log
};

// Plans adaptive heights. `rateAt(h, f, base)` scores the surface detail at height h against the
// previous height it was asked for (it is called bottom-up, once per three grid steps).
AdaptivePlan PlanAdaptive(AdaptiveSettings s, const std::function<float(float h, float f)>& rateAt);

}  // namespace stiltwork::slicer
