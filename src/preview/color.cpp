#include "preview/color.hpp"

#include <algorithm>

namespace stiltwork::preview {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

std::uint8_t Channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255); }

}  // namespace

Color Color::Min(Color b) const { return {std::min(R, b.R), std::min(G, b.G), std::min(B, b.B), std::min(A, b.A)}; }

std::array<std::uint8_t, 4> Color::NRGBA() const { return {Channel(R), Channel(G), Channel(B), Channel(A)}; }

Color HexColor(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    int c[4] = {0, 0, 0, 255};
    switch (text.size()) {
        case 3:
        case 4:
            for (size_t i = 0; i < text.size(); ++i) c[i] = HexDigit(text[i]) * 17;
            break;
        case 6:
        case 8:
            for (size_t i = 0; i < text.size() / 2; ++i) c[i] = HexDigit(text[2 * i]) * 16 + HexDigit(text[2 * i + 1]);
            break;
        default: break;
    }
    return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

}  // namespace stiltwork::preview
