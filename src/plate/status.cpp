/*
 * Converts the status record to and from JSON and changes its run-time state under the record's
 * own lock. One field table serves both JSON directions, so the keys written and the keys looked
 * up cannot drift apart. The state methods take the lock exclusively and the two queries share it,
 * so queries do not hold each other up.
 */
#include "plate/status.hpp"

#include "core/log.hpp"
#include "plate/json_field.hpp"

#include <mutex>

namespace stiltwork::plate {

namespace {

// Self deduces as const when writing and non-const when reading. The macro turns the member's name
// into the JSON key, so renaming a member also changes the file format.
template <class Self, class F>
void Fields(Self& s, F&& f) {
#define FIELD(name) f(#name, s.name)
    FIELD(PlateID);
    FIELD(SlicingPlateID);
    FIELD(LayerID);
    FIELD(ResumeID);
    FIELD(LayerSinceStart);
    FIELD(LayersCount);
    FIELD(PanicRow);
    FIELD(Path);
    FIELD(IP);
    FIELD(PlateHeight);
    FIELD(LampHours);
    FIELD(ResinLevelMm);
    FIELD(CurrentHeight);
    FIELD(LayerTime);
    FIELD(PrevLayerTime);
    FIELD(LayerStartTime);
    FIELD(RealTimeEst);
    FIELD(Covered);
    FIELD(Camera);
#undef FIELD
}

}  // namespace

template <class Json>
void to_json(Json& j, const StatusStruct& s) {
    Fields(s, [&](const char* key, const auto& v) { json_field::Put(j, key, v); });
}

template <class Json>
void from_json(const Json& j, StatusStruct& s) {
    Fields(s, [&](const char* key, auto& v) { json_field::Get(j, key, v); });
}

template void to_json(nlohmann::json&, const StatusStruct&);
template void to_json(nlohmann::ordered_json&, const StatusStruct&);
template void from_json(const nlohmann::json&, StatusStruct&);
template void from_json(const nlohmann::ordered_json&, StatusStruct&);

void StatusStruct::Pause() {
    std::unique_lock g(Lock.mutex());
    // Tested under the same lock as the change, so no other lock holder can alter Printing in
    // between.
    if (!Printing) return;
    Paused = true;
    State = 2;
}

void StatusStruct::Unpause() {
    std::unique_lock g(Lock.mutex());
    if (!Printing) return;
    Paused = false;
    State = 1;
}

void StatusStruct::Halt() {
    std::unique_lock g(Lock.mutex());
    if (!Printing) return;
    Halted = true;
    // A halt also ends a pause, so Paused does not contradict State 4.
    Paused = false;
    State = 4;
}

bool StatusStruct::IsFirstLayer() const {
    std::shared_lock g(Lock.mutex());
    return LayerSinceStart == 1;
}

bool StatusStruct::IsSlicing() const {
    std::shared_lock g(Lock.mutex());
    return SlicingPlateID > 0;
}

void StatusStruct::UpdateLayerTime(std::int64_t layerTime, std::int64_t prevLayerTime, std::int64_t layerStartTime) {
    std::unique_lock g(Lock.mutex());
    LayerTime = layerTime;
    PrevLayerTime = prevLayerTime;
    LayerStartTime = layerStartTime;
}

void StatusStruct::Update(const std::string& text) {
    std::unique_lock g(Lock.mutex());
    Status = text;
}

void StatusStruct::SetResinLevelMm(float mm) {
    {
        std::unique_lock g(Lock.mutex());
        ResinLevelMm = mm;
    }
    // Logged after the lock is released, from the argument rather than the member, so logging
    // neither holds up other threads nor reads the record unlocked.
    log::Add("Terminal", log::Warning, "Update resin level", mm);
}

}  // namespace stiltwork::plate
