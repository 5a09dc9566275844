/*
 * Derives a layer's height and exposure from a print's overall settings, gives the base answers
 * for its image, metadata and previews, and reads typed values out of the metadata. Print passes
 * its stored properties to the free Default functions, so a format that overrides part of a
 * layer's values can still start from the same rules. The metadata helpers use the Printable
 * interface alone and work on any print. Nothing here changes the print it is given.
 */
#include "printfile/printable.hpp"

#include <cmath>

namespace stiltwork::printfile {

// Index 0 is the first layer and already sits one layer height up. Each height is rounded from the
// full product, so rounding never adds up: at 0.025 mm the layers lie at 0.03, 0.05, 0.08 and 0.1.
float DefaultLayerZ(float layerHeight, int index) {
    // Heights are kept to 0.01 mm so that accumulated float error never shows in a file.
    double z = (index + 1) * static_cast<double>(layerHeight);
    return static_cast<float>(std::round(z * 100.0) / 100.0);
}

printfile::Exposure DefaultLayerExposure(const printfile::Exposure& normal, const printfile::Bottom& bottom,
                                         int index) {
    printfile::Exposure out;
    if (index < bottom.Count) {
        // Copies only the Exposure part of bottom; Count and Transition stay behind.
        out = bottom;
    } else if (index < bottom.Count + bottom.Transition) {
        // The +1 on both sides keeps the blend from repeating either end. With Count 5 and
        // Transition 4, layers 5 to 8 get 0.2, 0.4, 0.6 and 0.8, and layer 9 is the first normal
        // one.
        double factor = static_cast<double>(index - bottom.Count + 1) / (bottom.Transition + 1);
        float f = static_cast<float>(factor);
        out.LightOnTime = static_cast<float>(bottom.LightOnTime +
                                             (static_cast<double>(normal.LightOnTime) - bottom.LightOnTime) * factor);
        out.LightOffTime = static_cast<float>(
            bottom.LightOffTime + (static_cast<double>(normal.LightOffTime) - bottom.LightOffTime) * factor);
        out.LiftHeight = bottom.LiftHeight + (normal.LiftHeight - bottom.LiftHeight) * f;
        out.LiftSpeed = bottom.LiftSpeed + (normal.LiftSpeed - bottom.LiftSpeed) * f;
        out.RetractHeight = bottom.RetractHeight + (normal.RetractHeight - bottom.RetractHeight) * f;
        out.RetractSpeed = bottom.RetractSpeed + (normal.RetractSpeed - bottom.RetractSpeed) * f;
        // Power is not blended: the 0 becomes 255 below, so transition layers run at full power.
        out.LightPWM = 0;
    } else {
        out = normal;
    }
    out.LightPWM = EffectivePWM(out.LightPWM);
    return out;
}

printfile::Exposure Print::LayerExposure(int index) const {
    return DefaultLayerExposure(properties_.Exposure, properties_.Bottom, index);
}

GrayImage Print::LayerImage(int) const { return GrayImage(properties_.Size.X, properties_.Size.Y); }

float Print::LayerZ(int index) const { return DefaultLayerZ(properties_.Size.LayerHeight, index); }

std::optional<MetadataValue> Print::Metadata(const std::string& key) const {
    auto it = properties_.Metadata.find(key);
    if (it == properties_.Metadata.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> Print::MetadataKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : properties_.Metadata) keys.push_back(key);
    return keys;
}

std::optional<RgbaImage> Print::Preview(PreviewType type) const {
    auto it = properties_.Preview.find(type);
    if (it == properties_.Preview.end()) return std::nullopt;
    return it->second;
}

std::uint8_t GetMetadataUint8(const Printable& printable, const std::string& key, std::uint8_t fallback) {
    auto value = printable.Metadata(key);
    if (value) {
        // The type must match exactly: a value stored as std::int64_t gives the fallback even if
        // it would fit in 8 bits.
        if (const auto* v = std::get_if<std::uint8_t>(&*value)) return *v;
    }
    return fallback;
}

std::optional<std::string> MetadataText(const Printable& printable, const std::string& key) {
    auto value = printable.Metadata(key);
    if (!value) return std::nullopt;
    const auto* text = std::get_if<std::string>(&*value);
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

std::optional<double> MetadataNumber(const Printable& printable, const std::string& key) {
    auto value = printable.Metadata(key);
    if (!value) return std::nullopt;
    double number = 0;
    if (const auto* d = std::get_if<double>(&*value)) number = *d;
    else if (const auto* i = std::get_if<std::int64_t>(&*value)) number = double(*i);
    else if (const auto* u = std::get_if<std::uint8_t>(&*value)) number = *u;
    else return std::nullopt;
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

double ResinCost(const Printable& printable, double volumeMl) {
    auto price = MetadataNumber(printable, kPricePerLitre);
    // Written as a negation so that a NaN volume also costs 0. For example, 250 ml at 40 per litre
    // costs 10.
    if (!price || *price <= 0 || !(volumeMl > 0)) return 0;
    return volumeMl / 1000 * *price;
}

}  // namespace stiltwork::printfile
