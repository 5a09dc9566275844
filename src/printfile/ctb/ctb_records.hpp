/*
 * Defines the byte layout that reader and writer share, so the order and width of the members are
 * the format itself; WriteLayeredFile even writes ImageInfo straight from memory. The header leads
 * by offsets to the other records, and a layer record leads to its stream and image info. The hex
 * digits in names such as Unknown2C and Reserved14 give the member's byte offset, which helps to
 * check a change.
 */
#pragma once
// The fixed records of a ".ctb" file, as they lie in the file.
#include "printfile/binary.hpp"
#include "printfile/chitu/records.hpp"

#include <cstdint>

namespace stiltwork::printfile::ctb {

inline constexpr std::uint32_t kMagic = 0x12FD0086;

struct Header {
    std::uint32_t Magic;
    std::uint32_t Version;
    float BedSizeMM[3];
    std::uint32_t Reserved14[2];
    float HeightMM;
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
    // Two 16-bit values share one 4-byte slot, which keeps the seed after them aligned without
    // padding.
    std::uint16_t LightPWM;
    std::uint16_t BottomLightPWM;
    std::uint32_t EncryptionSeed;
    std::uint32_t SlicerOffset;
    std::uint32_t SlicerSize;
};
STILTWORK_RECORD_SIZE(Header, 112);

// The preview and parameter records are those of ".cbddlp" files.
using chitu::ParamRecord;
using chitu::PreviewRecord;

struct SlicerRecord {
    std::uint32_t Reserved[7];
    std::uint32_t MachineOffset;
    std::uint32_t MachineSize;
    std::uint32_t EncryptionMode;
    std::uint32_t TimeSeconds;
    std::uint32_t Unknown2C;
    std::uint8_t ChiTuBoxVersion[4];
    std::uint32_t Unknown34;
    std::uint32_t Unknown38;
    float Unknown3C;
    std::uint32_t Unknown40;
    std::uint32_t Unknown44;
    float Unknown48;
};
STILTWORK_RECORD_SIZE(SlicerRecord, 76);

struct LayerRecord {
    float LayerHeight;  // the layer's Z position, mm
    float LayerExposure;
    float LayerOffTime;
    // Points at the stream itself, not at the image info in front of it.
    std::uint32_t ImageOffset;
    std::uint32_t ImageLength;
    std::uint32_t Unknown14;
    // Distance back from ImageOffset to the image info, or 0 if there is none: offset 1084 and
    // size 84 put it at 1000.
    std::uint32_t InfoSize;
    std::uint32_t Unknown1c;
    std::uint32_t Unknown20;
};
STILTWORK_RECORD_SIZE(LayerRecord, 36);

struct ImageInfo {
    LayerRecord Layer;
    // Written as 84 plus ImageLength, so a 500-byte stream gives 584.
    std::uint32_t TotalSize;
    float LiftHeight;
    float LiftSpeed;
    std::uint32_t Unknown30;
    std::uint32_t Unknown34;
    float RetractSpeed;
    std::uint32_t Unknown3c;
    std::uint32_t Unknown40;
    std::uint32_t Unknown44;
    std::uint32_t Unknown48;
    std::uint32_t Unknown4c;
    float LightPWM;
};
STILTWORK_RECORD_SIZE(ImageInfo, 84);

}  // namespace stiltwork::printfile::ctb
