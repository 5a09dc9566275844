#pragma once
// The header of the Longer Orange print files, as it lies in the file. Fields named by their
// offset have no known meaning beyond the values the printers accept.
#include "printfile/binary.hpp"

#include <cstdint>

namespace stiltwork::printfile::lgs {

struct Header {
    char Name[8];
    std::uint32_t Uint_08;
    std::uint32_t Uint_0c;
    std::uint32_t Uint_10;
    std::uint32_t Uint_14;
    std::uint32_t Uint_18;
    float PixelPerMmY;
    float PixelPerMmX;
    float ImageY;
    float ImageX;
    float LayerHeight;
    float ExposureTimeMs;
    float BottomExposureTimeMs;
    float Float_38;
    float LightOffDelayMs;
    float BottomLightOffDelayMs;
    float BottomHeight;
    float Float_48;
    float BottomLiftHeight;
    float LiftHeight;
    float LiftSpeed;
    float LiftSpeed_;
    float BottomLiftSpeed;
    float BottomLiftSpeed_;
    float Float_64;
    float Float_68;
    float Float_6c;
    float Float_70;
    float Float_74;
    float Float_78;
    float Float_7c;
    float Float_80;
    float Float_84;
    float Float_88;
    float Float_8c;
    float Float_90;
    float Float_94;
    std::uint32_t Uint_98;
    std::uint32_t Uint_9c;
    std::uint32_t Uint_a0;
    std::uint32_t LayerCount;
    std::uint32_t Uint_a8;
    std::uint32_t PreviewSizeX;
    std::uint32_t PreviewSizeY;
};
STILTWORK_RECORD_SIZE(Header, 180);

}  // namespace stiltwork::printfile::lgs
