/*
 * Fixes the byte layout that PhzFormatter reads and writes as one block at offset 0. Field order,
 * widths and reserved gaps are therefore part of the file format: inserting or widening a field
 * shifts all that follow. The offsets it holds count from the start of the file.
 */
#pragma once
// The header of a ".phz" file, as it lies in the file. Preview and layer records are those of
// ".ctb" files.
#include "printfile/binary.hpp"
#include "printfile/ctb/ctb_records.hpp"

#include <cstdint>

namespace stiltwork::printfile::phz {

inline constexpr std::uint32_t kMagic = 0x9FDA83AE;

struct Header {
    std::uint32_t Magic;
    std::uint32_t Version;
    float LayerHeight;
    float LayerExposure;
    float BottomExposure;
    std::uint32_t BottomCount;
    std::uint32_t ResolutionX;
    std::uint32_t ResolutionY;
    std::uint32_t PreviewHigh;
    std::uint32_t LayerDefs;
    std::uint32_t LayerCount;
    std::uint32_t PreviewLow;
    std::uint32_t PrintTime;
    std::uint32_t Projector;
    std::uint32_t AntiAliasLevel;
    // Two 16-bit fields share one 4-byte word, so no padding arises before Reserved40.
    std::uint16_t LightPWM;
    std::uint16_t BottomLightPWM;
    std::uint32_t Reserved40[2];
    float HeightMM;
    float BedSizeMM[3];
    std::uint32_t EncryptionSeed;
    float BottomLightOffTime;
    float LayerOffTime;
    // FillHeader writes the same count here and to BottomCount; HeaderProperties reads this one.
    std::uint32_t BottomLayerCount;
    std::uint32_t Reserved68;
    float BottomLiftHeight;
    float BottomLiftSpeed;
    float LiftHeight;
    float LiftSpeed;
    float RetractSpeed;
    float VolumeMilliliters;
    float WeightGrams;
    float CostDollars;
    std::uint32_t Reserved8C;
    std::uint32_t MachineOffset;
    std::uint32_t MachineSize;
    std::uint32_t Reserved98[6];
    std::uint32_t EncryptionMode;
    float ReservedB4;
    std::uint32_t ReservedB8;
    std::uint8_t ChiTuBoxVersion[4];
    std::uint32_t ReservedC0[6];
};
// The last array starts at 0xC0 = 192 and takes 24 bytes, which gives 216.
STILTWORK_RECORD_SIZE(Header, 216);

using ctb::LayerRecord;
using ctb::PreviewRecord;

}  // namespace stiltwork::printfile::phz
