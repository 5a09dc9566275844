/*
 * Converts the machine record to and from JSON, derives lengths and pulse counts from its
 * settings, and loads and saves it under the record's own lock. Both directions of the conversion
 * walk the same field lists, so a key added to a list is read and written alike, and list order is
 * key order in an ordered document. The derived values are computed from the fields on each call
 * and take no lock.
 */
#include "plate/configuration.hpp"

#include "core/log.hpp"
#include "core/settings.hpp"
#include "plate/json_field.hpp"

#include <cmath>
#include <limits>
#include <mutex>

namespace stiltwork::plate {

namespace {

using json_field::Get;
using json_field::Put;

// Whole-number conversions of a computed value; a value that is not finite or out of range
// (a machine without lead-screw or micro-step settings) gives 0 instead of an undefined result.
std::int32_t Truncate(double v) {
    // Tested before the cast, which is undefined for a value outside the target range. The limits
    // allow for the dropped fraction: 2147483647.9 still fits as 2147483647, and -2147483648.9 as
    // -2147483648.
    if (!std::isfinite(v) || v >= 2147483648.0 || v <= -2147483649.0) return 0;
    return static_cast<std::int32_t>(v);
}

// Self is deduced as const when writing and non-const when reading, so one list serves both
// directions.
template <class Self, class F>
void SlicerFields(Self& c, F&& f) {
// The member's name is also its JSON key, so renaming a member changes the file format. The macro
// stays defined through MachineFields, because the next two lists use it too.
#define FIELD(name) f(#name, c.name)
    FIELD(PreviewWidth);
    FIELD(PreviewHeight);
    FIELD(AreaPaddingTop);
    FIELD(AreaPaddingBottom);
    FIELD(AreaPaddingLeft);
    FIELD(AreaPaddingRight);
    FIELD(BarrelFactor);
    FIELD(BarrelX);
    FIELD(BarrelY);
    FIELD(ImageMirror);
    FIELD(DisplayController);
    FIELD(LightOutputFormula);
}

// Kept apart from MachineFields because the slicer group is written between the two.
template <class Self, class F>
void LeadingFields(Self& c, F&& f) {
    FIELD(Name);
    FIELD(UUID);
    FIELD(ProjectorWidth);
    FIELD(ProjectorHeight);
    FIELD(XYRes);
    FIELD(YRes);
}

template <class Self, class F>
void MachineFields(Self& c, F&& f) {
    FIELD(VatWidth);
    FIELD(VatHeight);
    FIELD(ZAxisHeight);
    FIELD(LeadscrewPitch);
    FIELD(MotorDegree);
    FIELD(MicroStep);
    FIELD(ResinDistanceMm);
    FIELD(DefaultProfile);
    FIELD(SlicerExportFormat);
    FIELD(PreviewGenerate);
    FIELD(AutoSlice);
    FIELD(RemoteSlicer);
#undef FIELD
}

// The typed hardware keys among the carried ones.
template <class Self>
auto* TypedHardware(Self& c, const std::string& key) {
    using Field = std::conditional_t<std::is_const_v<Self>, const std::string, std::string>;
    // Stays null for a key without a member of its own, which sends the caller to the Hardware map
    // instead.
    Field* field = nullptr;
    if (key == "ShieldUSBAddress") field = &c.ShieldUSBAddress;
    if (key == "ProjectorAddress") field = &c.ProjectorAddress;
    if (key == "USBDisplayAddress") field = &c.USBDisplayAddress;
    return field;
}

}  // namespace

// Both conversions loop over this list, so a key missing here is dropped on reading and not
// written even if Hardware holds it.
const std::vector<std::string>& HardwareKeys() {
    static const std::vector<std::string> keys = {
        "Lang",
        "Email",
        "WiFiCountry",
        "PrinterID",
        "Port",
        "ViewMode",
        "PrinterType",
        "ZAxisPin",
        "DirectionPin",
        "ReverseDirectionPin",
        "LimitPin",
        "LimitPinB",
        "LimitPinMode",
        "LimitPinReset",
        "WaitPin",
        "EnablePin",
        "EnablePinState",
        "EnablePinMode",
        "FaultPin",
        "FaultPinState",
        "ShutterPin",
        "ShutterType",
        "ShutterMode",
        "ShutterOpen",
        "ShutterClose",
        "ShutterOpenGcode",
        "ShutterCloseGcode",
        "ShutterSignalLength",
        "FanOnGcode",
        "FanOffGcode",
        "MaxSpeed",
        "MinSpeed",
        "StartupSpeed",
        "StopPositionMm",
        "LCDType",
        "LCDAddress",
        "LCDPath",
        "ShieldType",
        "ShieldEncoding",
        "ShieldI2CAddress",
        "ShieldUSBAddress",
        "ShieldSpeed",
        "ShieldBootup",
        "ShieldShutdown",
        "ShieldStart",
        "ShieldResume",
        "ShieldPause",
        "ShieldUnpause",
        "ShieldFinish",
        "ShieldForceStop",
        "ShieldAxisMode",
        "ShieldPositioning",
        "PrinterCheck",
        "ManualMoveGcode",
        "TopGcode",
        "BottomGcode",
        "CalibrationGcode",
        "UpgradeGcode",
        "CureGcode",
        "CameraFrequency",
        "CameraStore",
        "CameraCommand",
        "ShutdownPin",
        "ProjectorType",
        "ProjectorPowerCycle",
        "ProjectorSpeed",
        "ProjectorAddress",
        "ProjectorOn",
        "ProjectorOff",
        "ProjectorLampQuery",
        "ProjectorLampEffect",
        "ProjectorOnSyscall",
        "ProjectorOffSyscall",
        "ProjectorWarmup",
        "FBPath",
        "DispConn",
        "Mute",
        "DisplayID",
        "SpeedFormula",
        "PressureType",
        "PressureAddress",
        "PressureSpeed",
        "PressureRegex",
        "PressureDebug",
        "ScaleClockPin",
        "ScaleDataPin",
        "OpenScaleAddress",
        "BoardParser",
        "Theme",
        "CustomValues",
        "USBDisplayAddress",
        "USBDisplayBaud",
    };
    return keys;
}

template <class Json>
void to_json(Json& j, const ConfigSlicerOptions& c) {
    SlicerFields(c, [&](const char* key, const auto& v) { Put(j, key, v); });
}

template <class Json>
void from_json(const Json& j, ConfigSlicerOptions& c) {
    SlicerFields(c, [&](const char* key, auto& v) { Get(j, key, v); });
}

template <class Json>
void to_json(Json& j, const Configuration& c) {
    auto put = [&](const char* key, const auto& v) { Put(j, key, v); };
    LeadingFields(c, put);
    SlicerFields(static_cast<const ConfigSlicerOptions&>(c), put);
    MachineFields(c, put);
    for (const auto& key : HardwareKeys()) {
        // A typed address that is unset is written as an empty string, whereas a carried key that
        // is unset becomes null.
        if (const std::string* typed = TypedHardware(c, key)) {
            Put(j, key, *typed);
        } else if (auto it = c.Hardware.find(key); it != c.Hardware.end()) {
            j[key] = Json(it->second);
        } else {
            j[key] = nullptr;
        }
    }
}

// Reads over the existing record: an absent key keeps the old value. Fields are assigned one by
// one, so an error part way leaves those already read in place.
template <class Json>
void from_json(const Json& j, Configuration& c) {
    auto get = [&](const char* key, auto& v) { Get(j, key, v); };
    LeadingFields(c, get);
    SlicerFields(static_cast<ConfigSlicerOptions&>(c), get);
    MachineFields(c, get);
    for (const auto& key : HardwareKeys()) {
        if (std::string* typed = TypedHardware(c, key)) {
            Get(j, key, *typed);
            continue;
        }
        auto it = j.find(key);
        if (it == j.end()) continue;
        if (it->is_null()) {
            // Null removes the stored value, so the key is written as null again. For the typed
            // addresses above, null keeps the old text instead.
            c.Hardware.erase(key);
        } else {
            c.Hardware[key] = nlohmann::json(*it);
        }
    }
}

// The templates are defined only in this source file, so other files link against these
// instantiations. Another document type needs its own set here.
template void to_json(nlohmann::json&, const ConfigSlicerOptions&);
template void to_json(nlohmann::ordered_json&, const ConfigSlicerOptions&);
template void from_json(const nlohmann::json&, ConfigSlicerOptions&);
template void from_json(const nlohmann::ordered_json&, ConfigSlicerOptions&);
template void to_json(nlohmann::json&, const Configuration&);
template void to_json(nlohmann::ordered_json&, const Configuration&);
template void from_json(const nlohmann::json&, Configuration&);
template void from_json(const nlohmann::ordered_json&, Configuration&);

// The plate:: qualifier is needed: inside the class the plain name finds the member, which hides
// the free function.
std::string Configuration::MonoMode() const { return plate::MonoMode(DisplayController); }

bool Configuration::IsMono() const { return plate::IsMono(DisplayController); }

bool Configuration::Is3bit() const { return plate::Is3bit(DisplayController); }

// Travel per turn in µm divided by micro-steps per turn. A pitch of 8 mm, 1.8 degrees and 16
// micro-steps give 1000 * 8 * 1.8 / (360 * 16) = 2.5 µm. With MicroStep 0 the result is not
// finite, which the callers below pass through Truncate.
double Configuration::ZPulseSize() const { return 1000 * LeadscrewPitch * MotorDegree / (360 * MicroStep); }

std::int32_t Configuration::ZAxisHeightMicron() const { return Truncate(ZAxisHeight * ZPulseSize()); }

std::tuple<double, double, double> Configuration::PlatformSize() const {
    double yRes = YRes == 0 ? XYRes : YRes;
    double x = ProjectorWidth / 1000.0 * XYRes;
    double y = ProjectorHeight / 1000.0 * yRes;
    // Cut to a whole µm before the change to mm: 80000 pulses of 2.5 µm are 200000 µm, so 200 mm.
    // Without motor settings Z is 0.
    double z = Truncate(ZPulseSize() * ZAxisHeight) / 1000.0;
    return {x, y, z};
}

float Configuration::ResinAmount(float depth) const {
    log::Add("Config", log::Notice, "Available resin HxVxD (Resin in Milliliter)", VatHeight, VatWidth, depth,
             VatHeight * depth * VatWidth / 1000);
    // Cubic millimetres over 1000 are millilitres: a vat of 120 by 68 filled 10 deep holds 81.6.
    return VatHeight * depth * VatWidth / 1000;
}

std::int32_t Configuration::ResinMicron() const { return Truncate(1000 * ResinDistanceMm); }

// Adding 0.5 before the cut rounds a non-negative distance to the nearest pulse. At 2.5 µm per
// pulse, 51 µm is 20.4 and gives 20, while 52 µm is 20.8 and gives 21.
std::int32_t Configuration::MicronToPulse(double micron) const { return Truncate(micron / ZPulseSize() + 0.5); }

// Cuts the fraction instead of rounding, so 21 pulses of 2.5 µm give 52. A round trip can lose
// distance: 51 µm becomes 20 pulses and returns as 50 µm.
std::int32_t Configuration::PulseToMicron(double pulses) const { return Truncate(pulses * ZPulseSize()); }

float Configuration::DisplayRatio() const {
    // A screen without a height has no ratio; 0 keeps infinities out of the records.
    if (ProjectorHeight == 0) return 0;
    // Cast first, since integer division would turn 2560 by 1440 into 1 instead of about 1.78.
    return static_cast<float>(ProjectorWidth) / static_cast<float>(ProjectorHeight);
}

// The path is remembered even when loading fails, so a later Save still writes there. The caller
// learns of a failure only through the log.
void Configuration::Load(const std::string& path) {
    SettingsPath = path;
    std::unique_lock g(Lock.mutex());
    try {
        settings::Load(path, *this);
    } catch (const std::exception& e) {
        log::Add("Config", log::Error, e);
    }
}

void Configuration::Save() {
    std::unique_lock g(Lock.mutex());
    // The controller board has first claim on an address, then the USB display, then the
    // projector. The order matters: if all three are equal, the display is cleared here and the
    // projector by the next check, and the last check finds no display address left. The tests for
    // empty keep two unset addresses from counting as a clash. Clearing changes the record in
    // memory as well as the file.
    if (!ShieldUSBAddress.empty() && USBDisplayAddress == ShieldUSBAddress) {
        USBDisplayAddress.clear();
        log::Add("Config", log::Warning, "USB Display has been disabled as using same address as Controller board");
    }
    if (!ShieldUSBAddress.empty() && ProjectorAddress == ShieldUSBAddress) {
        ProjectorAddress.clear();
        log::Add("Config", log::Warning,
                 "Projector communication has been disabled as using same address as Controller board");
    }
    if (!USBDisplayAddress.empty() && ProjectorAddress == USBDisplayAddress) {
        ProjectorAddress.clear();
        log::Add("Config", log::Warning,
                 "Projector communication has been disabled as using same address as USB display board");
    }
    // Runs after the checks so the file holds the cleared addresses. Unlike Load, nothing is
    // caught here.
    settings::Save(SettingsPath, *this);
}

}  // namespace stiltwork::plate
