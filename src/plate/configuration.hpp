#pragma once
// The printer host's machine configuration (its machine.json): screen, pixel size, Z axis, vat
// and the hardware settings the host keeps. The editor receives it from a printer, stores it with
// the printer record and copies it into slice jobs and plate directories.
//
// JSON form: every field under its own name, the slicer group at the top level; unknown keys are
// dropped, absent keys leave zero values. The host's hardware keys this program never interprets
// are carried as they came (any JSON value) and written back unchanged, null when never set.
#include "plate/record_lock.hpp"
#include "plate/screen_modes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace stiltwork::plate {

// The machine settings slicing uses; the slicing options embed the same group.
struct ConfigSlicerOptions {
    int PreviewWidth = 0;
    int PreviewHeight = 0;
    double AreaPaddingTop = 0;
    double AreaPaddingBottom = 0;
    double AreaPaddingLeft = 0;
    double AreaPaddingRight = 0;
    double BarrelFactor = 0;
    int BarrelX = 0;
    int BarrelY = 0;
    Mirror ImageMirror = Mirror::None;
    plate::DisplayController DisplayController = plate::DisplayController::Gray;
    std::string LightOutputFormula;
};

struct Configuration : ConfigSlicerOptions {
    std::string Name;
    std::string UUID;
    int ProjectorWidth = 0;
    int ProjectorHeight = 0;
    double XYRes = 0;  // µm per pixel in X (and in Y when YRes is 0)
    double YRes = 0;   // µm per pixel in Y; 0 = same as XYRes
    float VatWidth = 0;
    float VatHeight = 0;
    std::int32_t ZAxisHeight = 0;  // motor pulses
    double LeadscrewPitch = 0;
    double MotorDegree = 0;
    double MicroStep = 0;
    double ResinDistanceMm = 0;
    int DefaultProfile = 0;
    std::uint8_t SlicerExportFormat = 0;
    std::uint8_t PreviewGenerate = 0;
    std::uint8_t AutoSlice = 0;
    std::string RemoteSlicer;
    // The three addresses Save keeps apart.
    std::string ShieldUSBAddress;
    std::string ProjectorAddress;
    std::string USBDisplayAddress;
    // The host's other hardware keys (names in HardwareKeys()), as received.
    std::map<std::string, nlohmann::json> Hardware;

    // Guards the record while handlers share it (Load, Save); never serialised.
    RecordLock Lock;
    // Where Load read the record from; Save writes there. Never serialised.
    std::string SettingsPath;

    std::string MonoMode() const;  // "3bit", "BGRA8888" or "RGBA8888"
    bool IsMono() const;           // DisplayController 1 or 2
    bool Is3bit() const;           // DisplayController 3
    double ZPulseSize() const;     // µm per motor pulse
    std::int32_t ZAxisHeightMicron() const;
    // Build volume in mm: X, Y, Z.
    std::tuple<double, double, double> PlatformSize() const;
    // Millilitres of resin for a depth; logs the vat dimensions.
    float ResinAmount(float depth) const;
    std::int32_t ResinMicron() const;
    std::int32_t MicronToPulse(double micron) const;
    std::int32_t PulseToMicron(double pulses) const;
    float DisplayRatio() const;

    // Remembers the path and loads the file under the write lock; a failure is logged.
    void Load(const std::string& path);
    // Keeps the controller board's USB address from being used twice, then writes the record to
    // the remembered path, under the write lock.
    void Save();
};

// The host's hardware keys in their order in machine.json.
const std::vector<std::string>& HardwareKeys();

template <class Json>
void to_json(Json& j, const ConfigSlicerOptions& c);
template <class Json>
void from_json(const Json& j, ConfigSlicerOptions& c);
template <class Json>
void to_json(Json& j, const Configuration& c);
template <class Json>
void from_json(const Json& j, Configuration& c);

}  // namespace stiltwork::plate
