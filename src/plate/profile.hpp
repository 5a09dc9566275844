#pragma once
// A resin profile: how one resin is printed on one printer (the host's profile.json, one element
// of its profiles.json). Slicing reads the layer thickness, pixel-size overrides, colours and the
// slice-settings group; export reads the exposure and motion settings.
//
// JSON form: every field under its own name, the groups' fields at the top level; unknown keys
// are dropped, absent keys leave zero values.
#include "geometry/placement.hpp"
#include "plate/build_name.hpp"
#include "plate/color.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace stiltwork::plate::profile {

// Motion, waits and exposure of normal and bottom (support) layers. The names are the keys of
// the host's profile files, so the units stand beside them, as the print files read them.
struct UserDefined {
    std::int64_t ZStepWait = 0;
    std::int64_t LiftSpeed = 0;     // mm/min
    std::int64_t RetractSpeed = 0;  // mm/min
    double TopWait = 0;
    double WaitHeight = 0;       // lift height after a layer, mm
    double CureTime = 0;         // exposure of a normal layer, s
    double WaitBeforePrint = 0;  // light-off delay before each exposure, s
    double WaitAfterPrint = 0;
    double SupportCureTime = 0;  // exposure of a bottom layer, s
    int SupportLayerNumber = 0;  // bottom layers
};

// Everything here changes the layer images; the slicing options embed this group.
struct SliceOptions {
    std::uint8_t AdaptSlicing = 0;
    double AdaptSlicingMin = 0;  // µm
    double AdaptSlicingMax = 0;  // µm
    double SupportOffset = 0;
    double Offset = 0;
    std::string FillColor;   // "#rrggbb" or "#rgb"
    std::string BlankColor;  // "#rrggbb" or "#rgb"
    double DimAmount = 0;
    int DimWall = 0;
    float DimBorder = 0;
    std::uint64_t DimSkip = 0;
    std::uint8_t PixelDiming = 0;
    std::uint8_t HatchingType = 0;
    std::uint8_t ElephantMidExposure = 0;
    std::uint8_t ElephantType = 0;
    double ElephantAmount = 0;
    int ElephantWall = 0;
    float ElephantBorder = 0;
    float ElephantThickness = 0;
    int ElephantLayers = 0;
    int HatchingWall = 0;
    int HatchingGap = 0;
    int HatchingOuterWall = 0;
    int HatchingTopCap = 0;
    int HatchingBottomCap = 0;
    float HatchingBorder = 0;
    float HatchingSpace = 0;
    float HatchingOuter = 0;
    float HatchingTop = 0;
    float HatchingBottom = 0;
    double MultiCureGap = 0;
    double AntiAliasThreshold = 0;
    std::uint8_t AntiAlias = 0;
    std::uint8_t AntiAlias3D = 0;
    geometry::Rotation ImageRotate = geometry::Rotation::None;
    std::uint8_t IgnoreMask = 0;
    double XYRes = 0;  // µm, 0 = the machine's
    double YRes = 0;   // µm, 0 = the machine's
    double ZResPerc = 0;
};

// Printer-host code snippets, passed through.
struct CodeOptions {
    std::string DynamicCureTime;
    std::string DynamicSpeed;
    std::string DynamicRetractSpeed;
    std::string ShieldBeforeLayer;
    std::string ShieldAfterLayer;
    std::string ShieldDuringCure;
    std::string ShieldStart;
    std::string ShieldResume;
    std::string ShieldFinish;
    std::string LaserCode;
    std::string ShutterOpenGcode;
    std::string ShutterCloseGcode;
};

struct DetectionCodes {
    std::string SeparationDetection;
    std::string ResinLevelDetection;
    std::string AutoLevelDetection;
    std::string CrashDetection;
    std::string DynamicWait;
};

struct DirectControl {
    double SlowSectionHeight = 0;
    std::int64_t SlowSectionStepWait = 0;  // the bottom layers' lift and retract speed when set, mm/min
};

struct Deprecated {
    int JumpPerLayer = 0;
    std::string DynamicWaitAfterLift;
    std::string DynamicLift;
    double JumpHeight = 0;
    double LowQualityCureTime = 0;
    int LowQualitySkipPerLayer = 0;
    double XYResPerc = 0;  // pixel-size correction, percent
};

struct Struct : UserDefined, SliceOptions, CodeOptions, DetectionCodes, DirectControl, Deprecated {
    int ResinID = 0;
    int ProfileID = 0;
    std::string Title;
    std::string Desc;
    std::string Color;
    double ResinPrice = 0;
    double OptimumTemperature = 0;
    double Depth = 0;  // layer thickness, µm
    double SupportTopWait = 0;
    double SupportWaitHeight = 0;  // lift height after a bottom layer, mm
    double SupportDepth = 0;
    double SupportWaitBeforePrint = 0;
    double SupportWaitAfterPrint = 0;
    std::uint8_t TransitionalLayer = 0;
    std::uint64_t Updated = 0;  // Unix seconds
    bool ManufacturerLock = false;
    std::map<std::string, std::string> CustomValues;
    std::uint8_t Type = 0;

    // X pixel size in µm: a positive override wins, else the profile's XYRes, else the
    // machine's, corrected by XYResPerc as the host's build flavour takes it.
    double HRes(double machineXY, double override, const BuildFlavour& build = HostBuild()) const;
    // Y pixel size in µm: a positive override wins, else the profile's YRes, else the machine's
    // Y size, else its XY size, corrected by XYResPerc.
    double VRes(double machineXY, double machineY, double override, const BuildFlavour& build = HostBuild()) const;
    // Layer thickness in µm: a positive override wins, else Depth corrected by ZResPerc.
    double ZRes(double override, const BuildFlavour& build = HostBuild()) const;

    RGBA FillRGB() const;   // FillColor, white when empty
    RGBA BlankRGB() const;  // BlankColor, black when empty

    // Fills fields that newer hosts use from the older fields they replace.
    void Migrate();
};

template <class Json>
void to_json(Json& j, const SliceOptions& s);
template <class Json>
void from_json(const Json& j, SliceOptions& s);
template <class Json>
void to_json(Json& j, const Struct& s);
template <class Json>
void from_json(const Json& j, Struct& s);

}  // namespace stiltwork::plate::profile
