/*
 * Describes the header and the layer table entry byte for byte, so that they can be copied to and
 * from a file; field order and widths are the format and must not change.
 */
#pragma once
// The fixed records of ".cbddlp" and ".photon" files, as they lie in the file.
#include "printfile/binary.hpp"
#include "printfile/chitu/records.hpp"

#include <cstdint>

namespace stiltwork::printfile::cbddlp {

inline constexpr std::uint32_t kMagic = 0x12FD0019;

// The preview, layer and parameter fields hold offsets from the start of the file. The numbers in
// the reserved names are their hexadecimal positions: Reserved14 starts at byte 20, Reserved64 at
// byte 100.
struct Header {
    std::uint32_t Magic;
    std::uint32_t Version;
    float BedSizeMM[3];
    std::uint32_t Reserved14[3];
    float LayerHeight;
    float LayerExposure;
    float BottomExposure;
    float LayerOffTime;
    std::uint32_t BottomCount;
    std::uint32_t ResolutionX;
    std::uint32_t ResolutionY;
    std::uint32_t PreviewHigh;
    std::uint32_t LayerDefs;
    std::uint32_t LayerCount;
    std::uint32_t PreviewLow;
    std::uint32_t PrintTime;
    std::uint32_t Projector;
    std::uint32_t ParamOffset;
    std::uint32_t ParamSize;
    std::uint32_t AntiAliasLevel;
    std::uint16_t LightPWM;
    std::uint16_t BottomLightPWM;
    std::uint32_t Reserved64[3];
};
STILTWORK_RECORD_SIZE(Header, 112);

using chitu::ParamRecord;
using chitu::PreviewRecord;

// One entry per layer and level; entries may share an image offset.
struct LayerRecord {
    float LayerHeight;  // the layer's Z position, mm
    float LayerExposure;
    float LayerOffTime;
    std::uint32_t ImageOffset;
    std::uint32_t ImageLength;
    std::uint32_t Reserved[4];
};
STILTWORK_RECORD_SIZE(LayerRecord, 36);

}  // namespace stiltwork::printfile::cbddlp
