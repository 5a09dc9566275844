#include "preview/color.hpp"

#include <gtest/gtest.h>

namespace stiltwork::preview {
namespace {

TEST(HexColor, ReadsChannelsByLength) {
    struct Case {
        const char* text;
        std::array<std::uint8_t, 4> rgba;
    } cases[] = {
        {"#abc", {0xaa, 0xbb, 0xcc, 0xff}},    {"abcd", {0xaa, 0xbb, 0xcc, 0xdd}},
        {"#CCCCCC", {0xcc, 0xcc, 0xcc, 0xff}}, {"#11223344", {0x11, 0x22, 0x33, 0x44}},
        {"#12345", {0, 0, 0, 0xff}},           {"", {0, 0, 0, 0xff}},
    };
    for (const auto& c : cases) EXPECT_EQ(HexColor(c.text).NRGBA(), c.rgba) << c.text;
}

TEST(Color, NRGBAClampsAndTruncates) {
    // Values are clamped to 0..1, scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127,
    // 0.999 gives 254.7 and so 254.
    EXPECT_EQ((Color{1.5f, -1, 0.5f, 0.999f}.NRGBA()), (std::array<std::uint8_t, 4>{255, 0, 127, 254}));
    EXPECT_EQ((Color{0.2f, 0.9f, 1, 1}.Min({0.5f, 0.5f, 0.5f, 0.5f})), (Color{0.2f, 0.5f, 0.5f, 0.5f}));
}

}  // namespace
}  // namespace stiltwork::preview
