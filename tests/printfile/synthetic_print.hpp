#pragma once
// Small prints generated in the tests: every gray value, flat areas and long runs.
#include "printfile/formatter.hpp"
#include "printfile/printable.hpp"
#include "printfile/registry.hpp"
#include "support/paths.hpp"

#include <cstring>
#include <sstream>
#include <string>

namespace stiltwork::printfile::testing {

// The value of type T stored at a byte offset of an encoded file (headers are little-endian,
// as this machine is).
template <class T>
T At(const std::string& file, size_t offset) {
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

inline GrayImage PatternLayer(int width, int height, int layer) {
    GrayImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t v;
            if (y < height / 2) v = static_cast<std::uint8_t>(x * 7 + y * 13 + layer * 29);  // every gray value
            else if (x < width / 3) v = 255;                                                 // a solid block
            else v = 0;
            image.pixels[static_cast<size_t>(y) * width + x] = v;
        }
    }
    return image;
}

inline RgbaImage PatternPreview(int width, int height) {
    RgbaImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.At(x, y);
            p[0] = static_cast<std::uint8_t>(x * 8);
            p[1] = static_cast<std::uint8_t>(y * 8);
            p[2] = static_cast<std::uint8_t>(x < width / 2 ? 0 : 255);
            p[3] = 255;
        }
    }
    return image;
}

class SyntheticPrint : public Print {
  public:
    explicit SyntheticPrint(int width = 64, int height = 48, int layers = 5) {
        auto& p = properties_;
        p.Size.X = width;
        p.Size.Y = height;
        p.Size.Millimeter = {12.8f, 9.6f};
        p.Size.Layers = layers;
        p.Size.LayerHeight = 0.05f;
        p.Exposure = {8, 1.5f, 255, 5, 90, 6, 150};
        static_cast<printfile::Exposure&>(p.Bottom) = {40, 1.5f, 255, 7, 60, 6, 150};
        p.Bottom.Count = 2;
        p.Metadata["Machine"] = std::string("Test Machine");
    }
    GrayImage LayerImage(int index) const override {
        // Layers 3 and 4 are the same picture, as prints with straight walls have.
        return PatternLayer(properties_.Size.X, properties_.Size.Y, index == 4 ? 3 : index);
    }
    void AddPreviews() {
        properties_.Preview[PreviewTiny] = PatternPreview(32, 24);
        properties_.Preview[PreviewHuge] = PatternPreview(64, 40);
    }
};

// Writes printable through the format chosen by name (with options) and reads it back.
inline std::shared_ptr<const Printable> RoundTrip(const Printable& printable, const std::string& name,
                                                  const std::vector<std::string>& options = {}) {
    Format format = NewFormat(name, options);
    std::ostringstream out;
    format.formatter().Encode(out, printable);
    const std::string bytes = out.str();
    return format.formatter().Decode(std::make_shared<Bytes>(bytes.begin(), bytes.end()));
}

inline std::string EncodeTo(const Printable& printable, const std::string& name,
                            const std::vector<std::string>& options = {}) {
    std::ostringstream out;
    NewFormat(name, options).formatter().Encode(out, printable);
    return out.str();
}

inline std::shared_ptr<const Printable> DecodeAs(const std::string& name, const std::string& bytes) {
    return NewFormat(name, {}).formatter().Decode(std::make_shared<Bytes>(bytes.begin(), bytes.end()));
}

// The message of the Error that fn throws, or "" when it throws none.
template <class F>
std::string ErrorOf(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace stiltwork::printfile::testing
