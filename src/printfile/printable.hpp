#pragma once
// The abstract print every format reads into and writes from: size, exposure settings,
// per-layer heights and images, previews and free-form metadata.
#include "printfile/image.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace stiltwork::printfile {

struct SizeMillimeter {
    float X = 0;
    float Y = 0;
};

struct Size {
    int X = 0;  // layer image width, pixels
    int Y = 0;  // layer image height, pixels
    SizeMillimeter Millimeter;
    int Layers = 0;
    float LayerHeight = 0;  // mm
};

struct Exposure {
    float LightOnTime = 0;      // s
    float LightOffTime = 0;     // s
    std::uint8_t LightPWM = 0;  // 1-255; 0 means "not set" and reads as 255
    float LiftHeight = 0;       // mm
    float LiftSpeed = 0;        // mm/min
    float RetractHeight = 0;    // mm
    float RetractSpeed = 0;     // mm/min

    bool operator==(const Exposure&) const = default;
};

struct Bottom : Exposure {
    int Count = 0;       // bottom layers
    int Transition = 0;  // layers blending from bottom to normal exposure

    bool operator==(const Bottom&) const = default;
};

using PreviewType = unsigned;
inline constexpr PreviewType PreviewTiny = 0;
inline constexpr PreviewType PreviewHuge = 1;

using MetadataValue = std::variant<std::string, std::uint8_t, std::int64_t, double, bool>;

struct Properties {
    printfile::Size Size;
    printfile::Exposure Exposure;  // normal layers
    printfile::Bottom Bottom;
    std::map<PreviewType, RgbaImage> Preview;
    std::map<std::string, MetadataValue> Metadata;
};

class Printable {
  public:
    virtual ~Printable() = default;
    virtual printfile::Bottom Bottom() const = 0;
    virtual printfile::Exposure Exposure() const = 0;
    virtual printfile::Exposure LayerExposure(int index) const = 0;
    virtual GrayImage LayerImage(int index) const = 0;
    // A writer done with a layer's image hands it back (LayerImageLease does), so a print that
    // draws its layers on request draws the next one into the same memory instead of mapping
    // and zeroing a fresh picture. Prints that keep nothing ignore it.
    virtual void GiveBackLayerImage(GrayImage&& image) const { (void)image; }
    virtual float LayerZ(int index) const = 0;
    virtual std::optional<MetadataValue> Metadata(const std::string& key) const = 0;
    virtual std::vector<std::string> MetadataKeys() const = 0;
    virtual std::optional<RgbaImage> Preview(PreviewType type) const = 0;
    virtual printfile::Size Size() const = 0;
};

// A layer's image for as long as a writer works on it, handed back to its print afterwards.
class LayerImageLease {
  public:
    LayerImageLease(const Printable& printable, int index)
        : printable_(printable), image_(printable.LayerImage(index)) {}
    ~LayerImageLease() { printable_.GiveBackLayerImage(std::move(image_)); }
    LayerImageLease(const LayerImageLease&) = delete;
    LayerImageLease& operator=(const LayerImageLease&) = delete;

    const GrayImage& operator*() const { return image_; }
    const GrayImage* operator->() const { return &image_; }

  private:
    const Printable& printable_;
    GrayImage image_;
};

// A Properties with the default behaviour of a Printable; formats derive from it and override
// what their files carry per layer.
class Print : public Printable {
  public:
    Print() = default;
    explicit Print(Properties properties) : properties_(std::move(properties)) {}

    printfile::Bottom Bottom() const override { return properties_.Bottom; }
    printfile::Exposure Exposure() const override { return properties_.Exposure; }
    printfile::Exposure LayerExposure(int index) const override;
    GrayImage LayerImage(int index) const override;
    float LayerZ(int index) const override;
    std::optional<MetadataValue> Metadata(const std::string& key) const override;
    std::vector<std::string> MetadataKeys() const override;
    std::optional<RgbaImage> Preview(PreviewType type) const override;
    printfile::Size Size() const override { return properties_.Size; }

    Properties& Props() { return properties_; }
    const Properties& Props() const { return properties_; }

  protected:
    Properties properties_;
};

// The default rules, for formats that override part of a layer's values.
float DefaultLayerZ(float layerHeight, int index);
printfile::Exposure DefaultLayerExposure(const printfile::Exposure& normal, const printfile::Bottom& bottom, int index);
// A light power of 0 means "not set", which is full power.
inline std::uint8_t EffectivePWM(std::uint8_t pwm) { return pwm == 0 ? 255 : pwm; }

// Truncates a float read from a file to an integer; values out of range (or not numbers at
// all) would be undefined behaviour in a plain cast, so they are clamped (NaN gives 0).
template <class Int>
Int TruncateFloat(double value) {
    if (!(value == value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (value >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

// The metadata value when it exists and is an 8-bit unsigned number, else the fallback.
std::uint8_t GetMetadataUint8(const Printable& printable, const std::string& key, std::uint8_t fallback);

// What a sliced plate tells the formats about itself, for the fields a printer shows: the resin's
// name (text) and its price per litre (number).
inline constexpr const char* kMaterialName = "MaterialName";
inline constexpr const char* kPricePerLitre = "ResinPricePerLitre";

// A text metadata value; none when missing, empty or not text.
std::optional<std::string> MetadataText(const Printable& printable, const std::string& key);
// A numeric metadata value of any number type; none when missing or not a finite number.
std::optional<double> MetadataNumber(const Printable& printable, const std::string& key);
// The price of volumeMl of the print's resin at its price per litre; 0 without a price.
double ResinCost(const Printable& printable, double volumeMl);

}  // namespace stiltwork::printfile
