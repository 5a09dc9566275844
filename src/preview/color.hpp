#pragma once
// Colours of the preview renderer: float channels in 0..1 while shading, 8-bit straight-alpha
// channels in the picture.
#include <array>
#include <cstdint>
#include <string_view>

namespace stiltwork::preview {

struct Color {
    float R = 0, G = 0, B = 0, A = 0;

    Color Add(Color b) const { return {R + b.R, G + b.G, B + b.B, A + b.A}; }
    Color Mul(Color b) const { return {R * b.R, G * b.G, B * b.B, A * b.A}; }
    Color MulScalar(float s) const { return {R * s, G * s, B * s, A * s}; }
    Color Min(Color b) const;
    Color Alpha(float a) const { return {R, G, B, a}; }
    // Each channel clamped to [0, 1], then truncated to 8 bits: R, G, B, A.
    std::array<std::uint8_t, 4> NRGBA() const;

    bool operator==(const Color&) const = default;
};

// A fragment of exactly this colour is not drawn.
inline constexpr Color Discard{0, 0, 0, 0};

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the "#" optional); any other length is opaque
// black. Digits that are not hexadecimal count as 0.
Color HexColor(std::string_view text);

inline constexpr const char* kDefaultObjectColor = "#CCCCCC";

}  // namespace stiltwork::preview
