/*
 * Lays the leading 216 bytes of the file onto a plain struct of fixed-width fields, so that its
 * member order and widths are themselves the file format. The layer, preview and image-info types
 * are taken from ctb by using-declarations, so a change to those records changes this format too.
 */
#pragma once
// The header of a ".fdg" file, as it lies in the file. Preview, layer and image-info records
// are those of ".ctb" files.
#include "printfile/binary.hpp"
#include "printfile/ctb/ctb_records.hpp"

#include <cstdint>

namespace stiltwork::printfile::fdg {

inline constexpr std::uint32_t kMagic = 0xBD3C7AC8;

struct Header {
    std::uint32_t Magic;
    std::uint32_t Version;
    std::uint32_t LayerCount;
    std::uint32_t BottomCount;
    std::uint32_t Projector;
    std::uint32_t BottomLayerCount;
    std::uint32_t ResolutionX;
    std::uint32_t ResolutionY;
    float LayerHeight;
    float LayerExposure;
    float BottomExposure;
    std::uint32_t PreviewHigh;
    std::uint32_t PreviewLow;
    std::uint32_t LayerDefs;
    std::uint32_t PrintTime;
    std::uint32_t AntiAliasLevel;
    std::uint16_t LightPWM;
    std::uint16_t BottomLightPWM;
    // The reserved fields carry their hexadecimal file offset in their name: sixteen 4-byte fields
    // and the pair of 16-bit ones come before this, 64 + 4 = 0x44.
    std::uint32_t Reserved44[2];
    float HeightMM;
    float BedSizeMM[3];
    std::uint32_t EncryptionSeed;
    std::uint32_t AntiAliasDepth;
    std::uint32_t EncryptionMode;
    float VolumeMilliliters;
    float WeightGrams;
    float CostDollars;
    std::uint32_t MachineOffset;
    std::uint32_t MachineSize;
    float BottomLightOffTime;
    float LightOffTime;
    std::uint32_t Reserved84;
    float BottomLiftHeight;
    float BottomLiftSpeed;
    float LiftHeight;
    float LiftSpeed;
    float RetractSpeed;
    std::uint32_t Reserved9C[7];
    std::uint32_t Timestamp;
    std::uint8_t ChiTuBoxVersion[4];
    std::uint32_t ReservedC0[6];
};
// The last field starts at 0xC0 and takes 24 bytes: 192 + 24 = 216.
STILTWORK_RECORD_SIZE(Header, 216);

using ctb::ImageInfo;
using ctb::LayerRecord;
using ctb::PreviewRecord;

}  // namespace stiltwork::printfile::fdg
