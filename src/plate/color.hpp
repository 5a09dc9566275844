#pragma once
// Colours of the layer images: the profile keeps them as text ("#ffffff"), slicing paints RGBA.
#include <fmt/format.h>

#include <cstdint>
#include <string_view>
#include <tuple>

namespace stiltwork::plate {

struct RGBA {
    std::uint8_t R = 0, G = 0, B = 0, A = 0;
    bool operator==(const RGBA&) const = default;
};

// Parses "#rrggbb" or the short "#rgb" into red, green and blue. Components start at 255 and
// scanning stops at the first component whose digits do not read, so "" and "#zzz" are white.
// A short form digit stands for the doubled digit ("#fff" is white, "#f80" is 255, 136, 0).
std::tuple<std::uint8_t, std::uint8_t, std::uint8_t> StrToRGB(std::string_view text);

}  // namespace stiltwork::plate

// Printed as the record {R G B A}, the way error texts show a colour: {255 255 255 255}.
template <>
struct fmt::formatter<stiltwork::plate::RGBA> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const stiltwork::plate::RGBA& c, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{{{} {} {} {}}}", c.R, c.G, c.B, c.A);
    }
};
