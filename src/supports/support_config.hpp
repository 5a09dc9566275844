#pragma once
// The support request's configuration ("config" JSON) and the planner's fixed settings derived
// from it.
#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string_view>

namespace stiltwork::supports {

struct SupportCfg {
    float HeadPenetrationMM = 0.2f;     // "head_penetration_mm"
    float HeadFrontRadiusMM = 0.2f;     // "head_front_radius_mm": pin radius
    float HeadBackRadiusMM = 0.5f;      // "head_back_radius_mm": head back, pillar and bridge radius
    float HeadWidthMM = 1.0f;           // "head_width_mm"
    float BaseRadiusMM = 1.5f;          // "base_radius_mm": pedestal radius
    float BaseHeightMM = 0.5f;          // "base_height_mm": pedestal height, baseplate thickness
    float ObjectElevationMM = 5.0f;     // "object_elevation_mm"
    float HeadFallbackRadiusMM = 0.2f;  // "head_fallback_radius_mm" (accepted, not used)
    float Threshold = 45.0f;            // "threshold": orientation overhang threshold
    float OverhangAngle = 45.0f;        // "Overhang_angle"
    float MinDist = 2.0f;               // "Min_dist": support point spacing
    // "contact_area_mm2": the most model area, over the first millimetre of every region that
    // starts in the layers, that one contact may carry; more tips are added until none carries more.
    float ContactAreaMM2 = 3.0f;
    bool Bracing = true;    // "bracing"
    bool IsOrient = false;  // "isOrient"
    bool B2B = true;        // "b2b": pillars may stand on the model
    bool UseTree = true;    // "tree"

    // Refuses any number that is not finite or lies outside its range in Limits(), before any
    // work starts: "support configuration: \"Min_dist\" must be between 0.1 and 100 mm, not 0".
    void Validate() const;

    // The numbers: key, field, inclusive range and unit. With Switches, every key of the
    // configuration, in the order it is read, written and described (Schema).
    struct Limit {
        const char* key;
        float SupportCfg::*field;
        float lo, hi;  // inclusive
        const char* unit;
    };
    static std::span<const Limit> Limits();
    static const Limit& LimitOf(std::string_view key);
    // The yes-or-no settings.
    struct Switch {
        const char* key;
        bool SupportCfg::*field;
    };
    static std::span<const Switch> Switches();
    // Every field as the server describes it to its clients (/support/schema): a list of
    // {"key", "kind" ("number" or "boolean"), "default", and for numbers "min", "max", "unit"},
    // the defaults being those of a SupportCfg{}.
    static nlohmann::json Schema();
};

// Keys missing from the JSON keep the defaults above (a small desktop printer at 0.05 mm
// layers). Throws Error for values of the wrong type; Validate is called.
void from_json(const nlohmann::json& j, SupportCfg& c);
void to_json(nlohmann::json& j, const SupportCfg& c);

// How bracing links two neighbouring pillars at a level.
enum class PillarConnection {
    ZigZag = 0,   // one diagonal per level
    Cross = 1,    // a crossing pair per level
    Dynamic = 2,  // a crossing pair where the pillars stand farther apart than two pedestal radii
};

struct TreeConfig {
    bool Enabled = true;
    float headFrontRadiusMM = 0;
    float headPenetrationMM = 0;
    float headBackRadiusMM = 0;
    float headFallbackRadiusMM = 0;
    float headWidthMM = 0;
    PillarConnection pillarConnectionMode = PillarConnection::Dynamic;
    bool groundFacingOnly = false;
    float pillarWideningFactor = 0.5f;
    float baseRadiusMM = 0;
    float baseHeightMM = 0;
    float bridgeSlope = 0.7853982f;
    float maxBridgeLengthMM = 10;
    float maxPillarLinkDistanceMM = 10;
    float objectElevationMM = 0;
    float pillarBaseSafetyDistanceMM = 0.5f;
    int maxBridgesOnPillar = 3;
    float normalCutoffAngle = 2.6179938f;
    float safetyDistanceMM = 0.5f;
    float maxSoloPillarHeightMM = 15;
    float maxDualPillarHeightMM = 35;
    float optimizerRelScoreDiff = 1e-6f;
    int optimizerMaxIterations = 1000;
    int pillarCascadeNeighbors = 3;

    float HeadFullwidth() const {
        return 2 * headFrontRadiusMM + headWidthMM + 2 * headBackRadiusMM - headPenetrationMM;
    }
};

}  // namespace stiltwork::supports
