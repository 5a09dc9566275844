#pragma once
// The file mark, section heads and fixed records of ".pws" and ".pw0" files.
#include "printfile/binary.hpp"

#include <cstdint>

namespace stiltwork::printfile::pws {

using Mark = std::uint8_t[12];

struct FileMark {
    std::uint8_t Mark[12];
    std::uint32_t Version;
    std::uint32_t AreaNum;
    std::uint32_t HeaderAddr;
    std::uint32_t Reserved18;
    std::uint32_t PreviewAddr;
    std::uint32_t Reserved20;
    std::uint32_t LayerDefAddr;
    std::uint32_t Reserved28;
    std::uint32_t LayerImageAddr;
};
STILTWORK_RECORD_SIZE(FileMark, 48);

struct SectionHead {
    std::uint8_t Mark[12];
    std::uint32_t Length;  // bytes that follow in the section
};
STILTWORK_RECORD_SIZE(SectionHead, 16);

struct HeaderRecord {
    float PixelSize;  // micrometres per pixel
    float LayerHeight;
    float LightOnTime;
    float LightOffTime;
    float BottomLightOnTime;
    float BottomLayers;
    float LiftHeight;
    float LiftSpeed;     // mm/s
    float RetractSpeed;  // mm/s
    float Volume;
    std::uint32_t AntiAlias;
    std::uint32_t ResolutionX;
    std::uint32_t ResolutionY;
    float Weight;
    float Price;
    std::uint32_t ResinType;
    std::uint32_t PerLayerOverride;
    std::uint32_t Reserved[3];
};
STILTWORK_RECORD_SIZE(HeaderRecord, 80);

struct PreviewRecord {
    std::uint32_t Width;
    std::uint32_t Resolution;
    std::uint32_t Height;
    std::uint32_t Reserved[4];
};
STILTWORK_RECORD_SIZE(PreviewRecord, 28);

struct LayerDefRecord {
    std::uint32_t ImageAddr;
    std::uint32_t ImageLength;
    float LiftHeight;
    float LiftSpeed;  // mm/s
    float LightOnTime;
    float LayerHeight;  // thickness, the same for all layers
    float Reserved[2];
};
STILTWORK_RECORD_SIZE(LayerDefRecord, 32);

}  // namespace stiltwork::printfile::pws
