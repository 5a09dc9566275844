#pragma once
// The preview and parameter records that ".cbddlp", ".photon", ".ctb" and the files built on
// them share, as they lie in the file.
#include "printfile/binary.hpp"

#include <cstdint>

namespace stiltwork::printfile::chitu {

struct PreviewRecord {
    std::uint32_t ResolutionX;
    std::uint32_t ResolutionY;
    std::uint32_t ImageOffset;
    std::uint32_t ImageLength;
    std::uint32_t Reserved[4];
};
STILTWORK_RECORD_SIZE(PreviewRecord, 32);

// Lift and dark-time settings that the header has no room for. The four trailing words are
// written as 0 and never read.
struct ParamRecord {
    float BottomLiftHeight;
    float BottomLiftSpeed;
    float LiftHeight;
    float LiftSpeed;
    float RetractSpeed;
    float VolumeMilliliters;
    float WeightGrams;
    float CostDollars;
    float BottomLightOffTime;
    float LightOffTime;
    std::uint32_t BottomLayerCount;
    std::uint32_t Reserved[4];
};
STILTWORK_RECORD_SIZE(ParamRecord, 60);

}  // namespace stiltwork::printfile::chitu
