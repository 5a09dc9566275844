#pragma once
// The printer host's run-time status (its status file). The editor reads only Version, for its
// version check; the rest is carried so the record reads and writes as the host's does.
#include "plate/record_lock.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace stiltwork::plate {

struct StatusStruct {
    int PlateID = 0;
    int SlicingPlateID = 0;
    int LayerID = 0;
    int ResumeID = 0;
    int LayerSinceStart = 0;
    int LayersCount = 0;
    int PanicRow = 0;
    std::string Path;
    std::string IP;
    float PlateHeight = 0;
    float LampHours = 0;
    float ResinLevelMm = 0;
    std::int32_t CurrentHeight = 0;
    std::int64_t LayerTime = 0;
    std::int64_t PrevLayerTime = 0;
    std::int64_t LayerStartTime = 0;
    bool RealTimeEst = false;
    bool Covered = false;
    std::int8_t Camera = 0;

    // Not serialised.
    std::string Hostname;
    bool Panicked = false;
    int State = 0;  // 1 printing, 2 paused, 4 halted
    std::string Status;
    int Build = 0;
    int Wifi = 0;
    int Version = 0;
    bool StartAfterSlice = false;
    bool Halted = false;
    bool ForceStop = false;
    bool Printing = false;
    bool Paused = false;
    bool AutoShutdown = false;
    bool Cast = false;

    RecordLock Lock;

    // Pause, Unpause and Halt change the state only while printing.
    void Pause();
    void Unpause();
    void Halt();
    bool IsFirstLayer() const;
    bool IsSlicing() const;
    void UpdateLayerTime(std::int64_t layerTime, std::int64_t prevLayerTime, std::int64_t layerStartTime);
    void Update(const std::string& text);
    void SetResinLevelMm(float mm);
};

template <class Json>
void to_json(Json& j, const StatusStruct& s);
template <class Json>
void from_json(const Json& j, StatusStruct& s);

}  // namespace stiltwork::plate
