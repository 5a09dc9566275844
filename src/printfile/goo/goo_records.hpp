#pragma once
// The fixed parts of a ".goo" file: the header (195 477 bytes, previews included), the settings
// at the head of each layer block, and the bytes that mark where parts end. All numbers are
// big-endian; the order of the fields is the file's.
#include "printfile/binary.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace stiltwork::printfile::goo {

inline constexpr std::uint32_t kHeaderSize = 195477;
inline constexpr int kSmallPreviewSize = 116;  // square, pixels
inline constexpr int kLargePreviewSize = 290;
inline constexpr std::array<std::uint8_t, 8> kMagic = {0x07, 0x00, 0x00, 0x00, 0x44, 0x4C, 0x50, 0x00};
inline constexpr std::array<std::uint8_t, 2> kDelimiter = {0x0D, 0x0A};
inline constexpr std::array<std::uint8_t, 11> kEnding = {0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                                                         0x00, 0x44, 0x4C, 0x50, 0x00};
inline constexpr const char* kVersion = "V3.0";

// One lift or retract move of the plate: a first stage and a second, slower one.
struct Move {
    float Distance = 0;        // mm
    float Speed = 0;           // mm/min
    float SecondDistance = 0;  // mm
    float SecondSpeed = 0;     // mm/min
};

// The waits of "static time" delay mode, s.
struct Waits {
    float BeforeLift = 0;
    float AfterLift = 0;
    float AfterRetract = 0;
};

struct Header {
    std::string Version = kVersion;
    std::string SoftwareName, SoftwareVersion, FileTime, PrinterName, PrinterType, ResinProfileName;
    std::uint16_t AntiAliasingLevel = 0, GreyLevel = 0, BlurLevel = 0;
    Bytes SmallPreview;  // RGB565, 116 x 116, big-endian words
    Bytes LargePreview;  // RGB565, 290 x 290
    std::uint32_t LayerCount = 0;
    std::uint16_t ResolutionX = 0, ResolutionY = 0;
    bool MirrorX = false, MirrorY = false;
    float SizeX = 0, SizeY = 0, SizeZ = 0;  // mm
    float LayerThickness = 0;               // mm
    float ExposureTime = 0;                 // s
    bool StaticTimeDelay = false;           // the waits apply; else TurnOffTime does
    float TurnOffTime = 0;                  // s
    Waits BottomWaits, NormalWaits;
    float BottomExposureTime = 0;
    std::uint32_t BottomLayerCount = 0;
    Move BottomLift, NormalLift, BottomRetract, NormalRetract;
    std::uint16_t BottomLightPower = 255, LightPower = 255;  // PWM 0-255
    bool AdvancedMode = false;                               // each layer block's own settings apply
    std::uint32_t PrintTime = 0;                             // s
    float TotalVolume = 0;                                   // mm³
    float TotalWeight = 0;                                   // g
    float TotalPrice = 0;
    std::string PriceUnit;
    std::uint32_t LayerContentOffset = kHeaderSize;
    bool GreyScaleLevel = true;  // pixel values 0x00-0xFF, else 0x0-0xF
    std::uint16_t TransitionLayers = 0;
};

// The settings at the head of a layer block.
struct LayerSettings {
    std::uint16_t PauseFlag = 0;
    float PauseZ = 0;
    float Z = 0;             // mm
    float ExposureTime = 0;  // s
    float OffTime = 0;       // s
    Waits LayerWaits;
    Move Lift, Retract;
    std::uint16_t LightPower = 255;
};
// Pause flag to light power, the delimiter and the data size.
inline constexpr std::uint32_t kLayerHeadSize = 70;
// The smallest layer block: its head, the data's 0x55 and checksum, the closing delimiter.
inline constexpr std::uint32_t kMinLayerBlock = kLayerHeadSize + 2 + 2;

void WriteHeader(Bytes& out, const Header& header);
// Fails on a wrong magic or a missing delimiter, naming what is wrong.
Header ReadHeader(std::span<const std::uint8_t> file);

// The block's head up to and with the data size, which counts the data's 0x55 and checksum.
void WriteLayerHead(Bytes& out, const LayerSettings& layer, std::uint32_t dataSize);
LayerSettings ReadLayerHead(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint32_t& dataSize);

}  // namespace stiltwork::printfile::goo
