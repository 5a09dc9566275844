/*
 * Moves lift, retract and dark-time settings between a print's properties and the parameter
 * record. Reading overlays values on properties already filled from the header; writing starts
 * from a zeroed record, so fields it does not set stay 0.
 */
#include "printfile/chitu/parameters.hpp"

#include "printfile/chitu/print_fields.hpp"

#include <algorithm>
#include <cstring>

namespace stiltwork::printfile::chitu {

void ReadParameters(std::span<const std::uint8_t> file, std::uint32_t offset, std::uint32_t size, const char* what,
                    Properties& properties) {
    auto& n = properties.Exposure;
    auto& b = properties.Bottom;
    if (offset != 0 && size != 0) {
        ParamRecord param{};
        // A longer record is cut to the 60 known bytes, and a shorter one leaves the rest at 0:
        // with a size of 40 the ten floats are read and the bottom count becomes 0.
        auto bytes = SliceOf(file, offset, std::min<std::uint32_t>(size, sizeof(ParamRecord)), what);
        std::memcpy(&param, bytes.data(), bytes.size());
        b.Count = static_cast<int>(param.BottomLayerCount);
        b.LiftHeight = param.BottomLiftHeight;
        b.LiftSpeed = param.BottomLiftSpeed;
        b.LightOffTime = param.BottomLightOffTime;
        b.RetractSpeed = param.RetractSpeed;
        n.LiftHeight = param.LiftHeight;
        n.LiftSpeed = param.LiftSpeed;
        n.LightOffTime = param.LightOffTime;
        n.RetractSpeed = param.RetractSpeed;
    } else {
        // The bottom count and dark times are not touched here, so the header's values remain.
        n.LiftHeight = b.LiftHeight = 5;
        n.LiftSpeed = b.LiftSpeed = 300;
        n.RetractSpeed = b.RetractSpeed = 300;
    }
    n.RetractHeight = b.RetractHeight = 6;
}

ParamRecord MakeParameters(const printfile::Exposure& normal, const printfile::Bottom& bottom,
                           std::uint32_t bottomCount, float volumeMilliliters, float costDollars) {
    ParamRecord param{};
    param.CostDollars = costDollars;
    // Only negative values are replaced; a lift of 0 is written as 0.
    param.BottomLiftHeight = OrDefault(bottom.LiftHeight, 5);
    param.BottomLiftSpeed = OrDefault(bottom.LiftSpeed, 300);
    param.LiftHeight = OrDefault(normal.LiftHeight, 5);
    param.LiftSpeed = OrDefault(normal.LiftSpeed, 300);
    param.RetractSpeed = OrDefault(normal.RetractSpeed, 300);
    param.BottomLightOffTime = bottom.LightOffTime;
    param.LightOffTime = normal.LightOffTime;
    param.BottomLayerCount = bottomCount;
    param.VolumeMilliliters = volumeMilliliters;
    return param;
}

}  // namespace stiltwork::printfile::chitu
