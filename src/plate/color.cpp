#include "plate/color.hpp"

#include <array>

namespace stiltwork::plate {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::tuple<std::uint8_t, std::uint8_t, std::uint8_t> StrToRGB(std::string_view text) {
    std::array<std::uint8_t, 3> rgb{255, 255, 255};
    if (text.empty() || text[0] != '#') return {rgb[0], rgb[1], rgb[2]};
    const bool shortForm = text.size() == 4;
    const size_t width = shortForm ? 1 : 2;
    size_t pos = 1;
    for (auto& component : rgb) {
        int value = 0;
        size_t read = 0;
        // A component is one or two hexadecimal digits; the two-digit form also takes a single
        // digit when the text ends there, as a width-limited scan does.
        while (read < width && pos + read < text.size()) {
            int d = HexDigit(text[pos + read]);
            if (d < 0) break;
            value = value * 16 + d;
            ++read;
        }
        if (read == 0) break;
        component = static_cast<std::uint8_t>(shortForm ? value * 17 : value);
        pos += read;
    }
    return {rgb[0], rgb[1], rgb[2]};
}

}  // namespace stiltwork::plate
