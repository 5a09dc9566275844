#include "plate/profile.hpp"

#include "plate/json_field.hpp"
#include "plate/trimmed.hpp"

namespace stiltwork::plate::profile {

namespace {

using json_field::Get;
using json_field::Put;

// The factor a percentage correction divides by. A correction of -100 % or below would divide
// by zero or flip the sign of a size; it is ignored rather than turning the pixel size into
// infinity.
double Correction(double percent, const BuildFlavour& build) {
    double factor = 1 + build.Percentage(percent) / 100;
    return factor > 0 ? factor : 1;
}

RGBA ToRGBA(const std::string& text, const char* fallback) {
    std::string colour = Trimmed(text);
    // Tested after trimming, so text made up of spaces also takes the fallback.
    if (colour.empty()) colour = fallback;
    auto [r, g, b] = StrToRGB(colour);
    return {r, g, b, 255};
}

#define FIELD(name) f(#name, s.name)

template <class Self, class F>
void TopFields(Self& s, F&& f) {
    FIELD(ResinID);
    FIELD(ProfileID);
    FIELD(Title);
    FIELD(Desc);
    FIELD(Color);
    FIELD(ResinPrice);
    FIELD(OptimumTemperature);
    FIELD(Depth);
    FIELD(SupportTopWait);
    FIELD(SupportWaitHeight);
    FIELD(SupportDepth);
    FIELD(SupportWaitBeforePrint);
    FIELD(SupportWaitAfterPrint);
    FIELD(TransitionalLayer);
    FIELD(Updated);
    FIELD(ManufacturerLock);
    FIELD(CustomValues);
    FIELD(Type);
}

template <class Self, class F>
void UserFields(Self& s, F&& f) {
    FIELD(ZStepWait);
    FIELD(LiftSpeed);
    FIELD(RetractSpeed);
    FIELD(TopWait);
    FIELD(WaitHeight);
    FIELD(CureTime);
    FIELD(WaitBeforePrint);
    FIELD(WaitAfterPrint);
    FIELD(SupportCureTime);
    FIELD(SupportLayerNumber);
}

// This list is the whole JSON form of a SliceOptions on its own. ZResPerc is part of it, but
// XYResPerc is listed in the last group and so appears in a full profile only.
template <class Self, class F>
void SliceFields(Self& s, F&& f) {
    FIELD(AdaptSlicing);
    FIELD(AdaptSlicingMin);
    FIELD(AdaptSlicingMax);
    FIELD(SupportOffset);
    FIELD(Offset);
    FIELD(FillColor);
    FIELD(BlankColor);
    FIELD(DimAmount);
    FIELD(DimWall);
    FIELD(DimBorder);
    FIELD(DimSkip);
    FIELD(PixelDiming);
    FIELD(HatchingType);
    FIELD(ElephantMidExposure);
    FIELD(ElephantType);
    FIELD(ElephantAmount);
    FIELD(ElephantWall);
    FIELD(ElephantBorder);
    FIELD(ElephantThickness);
    FIELD(ElephantLayers);
    FIELD(HatchingWall);
    FIELD(HatchingGap);
    FIELD(HatchingOuterWall);
    FIELD(HatchingTopCap);
    FIELD(HatchingBottomCap);
    FIELD(HatchingBorder);
    FIELD(HatchingSpace);
    FIELD(HatchingOuter);
    FIELD(HatchingTop);
    FIELD(HatchingBottom);
    FIELD(MultiCureGap);
    FIELD(AntiAliasThreshold);
    FIELD(AntiAlias);
    FIELD(AntiAlias3D);
    FIELD(ImageRotate);
    FIELD(IgnoreMask);
    FIELD(XYRes);
    FIELD(YRes);
    FIELD(ZResPerc);
}

template <class Self, class F>
void OtherGroupFields(Self& s, F&& f) {
    FIELD(DynamicCureTime);
    FIELD(DynamicSpeed);
    FIELD(DynamicRetractSpeed);
    FIELD(ShieldBeforeLayer);
    FIELD(ShieldAfterLayer);
    FIELD(ShieldDuringCure);
    FIELD(ShieldStart);
    FIELD(ShieldResume);
    FIELD(ShieldFinish);
    FIELD(LaserCode);
    FIELD(ShutterOpenGcode);
    FIELD(ShutterCloseGcode);
    FIELD(SeparationDetection);
    FIELD(ResinLevelDetection);
    FIELD(AutoLevelDetection);
    FIELD(CrashDetection);
    FIELD(DynamicWait);
    FIELD(SlowSectionHeight);
    FIELD(SlowSectionStepWait);
    FIELD(JumpPerLayer);
    FIELD(DynamicWaitAfterLift);
    FIELD(DynamicLift);
    FIELD(JumpHeight);
    FIELD(LowQualityCureTime);
    FIELD(LowQualitySkipPerLayer);
    FIELD(XYResPerc);
}

#undef FIELD

// f is passed on as an lvalue rather than forwarded, because the same visitor is used four times.
template <class Self, class F>
void AllFields(Self& s, F&& f) {
    TopFields(s, f);
    UserFields(s, f);
    SliceFields(s, f);
    OtherGroupFields(s, f);
}

}  // namespace

template <class Json>
void to_json(Json& j, const SliceOptions& s) {
    SliceFields(s, [&](const char* key, const auto& v) { Put(j, key, v); });
}

template <class Json>
void from_json(const Json& j, SliceOptions& s) {
    SliceFields(s, [&](const char* key, auto& v) { Get(j, key, v); });
}

template <class Json>
void to_json(Json& j, const Struct& s) {
    AllFields(s, [&](const char* key, const auto& v) { Put(j, key, v); });
}

template <class Json>
void from_json(const Json& j, Struct& s) {
    AllFields(s, [&](const char* key, auto& v) { Get(j, key, v); });
}

// The template bodies are visible in this file alone, so a further JSON type needs its own lines
// here or its callers fail to link.
template void to_json(nlohmann::json&, const SliceOptions&);
template void to_json(nlohmann::ordered_json&, const SliceOptions&);
template void from_json(const nlohmann::json&, SliceOptions&);
template void from_json(const nlohmann::ordered_json&, SliceOptions&);
template void to_json(nlohmann::json&, const Struct&);
template void to_json(nlohmann::ordered_json&, const Struct&);
template void from_json(const nlohmann::json&, Struct&);
template void from_json(const nlohmann::ordered_json&, Struct&);

double Struct::HRes(double machineXY, double override, const BuildFlavour& build) const {
    if (override > 0) return override;
    double base = XYRes > 0 ? XYRes : machineXY;
    return base / Correction(XYResPerc, build);
}

double Struct::VRes(double machineXY, double machineY, double override, const BuildFlavour& build) const {
    if (override > 0) return override;
    double base = YRes > 0 ? YRes : (machineY > 0 ? machineY : machineXY);
    return base / Correction(XYResPerc, build);
}

double Struct::ZRes(double override, const BuildFlavour& build) const {
    if (override > 0) return override;
    return Depth / Correction(ZResPerc, build);
}

RGBA Struct::FillRGB() const { return ToRGBA(FillColor, "#ffffff"); }

RGBA Struct::BlankRGB() const { return ToRGBA(BlankColor, "#000000"); }

void Struct::Migrate() {
    // Older hosts kept these widths in whole tenths or fifths of a millimetre.
    auto migrate = [](float& now, int old, float divisor) {
        // Fills a field only while it is zero, so a value already set is kept and a second run
        // changes nothing. The cast keeps the fraction that integer division would drop.
        if (old > 0 && now == 0) now = static_cast<float>(old) / divisor;
    };
    // The divisor is the number of old units in a millimetre: an old value of 3 becomes 0.6 when
    // divided by 5 and 0.3 when divided by 10.
    migrate(ElephantBorder, ElephantWall, 5);
    migrate(DimBorder, DimWall, 5);
    migrate(ElephantThickness, ElephantLayers, 10);
    migrate(HatchingBorder, HatchingWall, 10);
    migrate(HatchingSpace, HatchingGap, 10);
    migrate(HatchingOuter, HatchingOuterWall, 10);
    migrate(HatchingTop, HatchingTopCap, 10);
    migrate(HatchingBottom, HatchingBottomCap, 10);
}

}  // namespace stiltwork::plate::profile
