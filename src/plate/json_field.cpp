/*
 * Turns byte lists and floating-point numbers into forms JSON can hold, and base64 text back into
 * bytes. The header's ReadValue calls Base64Decode, while its WriteValue calls Base64Encode for
 * byte lists and NumberOf for floats. No state is kept between calls, and input that cannot be
 * converted ends in Fail.
 */
#include "plate/json_field.hpp"

#include <array>
#include <cstdlib>

namespace stiltwork::plate::json_field {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Largest magnitude below which a whole double is written as an integer.
constexpr double kIntegerLimit = 9007199254740992.0;  // 2^53

// 3.0 is written as 3 and 2.5 stays a double. The limit keeps the int64 cast exact; NaN and
// infinities have to be refused first, as JSON has no number for them.
nlohmann::json WholeOrDouble(double value) {
    if (std::isnan(value)) Fail("unsupported value: NaN");
    if (std::isinf(value)) Fail("unsupported value: {}", value > 0 ? "+Inf" : "-Inf");
    if (value == std::trunc(value) && std::fabs(value) < kIntegerLimit) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

}  // namespace

std::string Base64Encode(const Bytes& bytes) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. A lone 0x4D gives the sextets 19 and 16, so
        // "TQ==".
        std::uint32_t n = bytes[i] << 16;
        if (rest == 2) n |= bytes[i + 1] << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Bytes Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) Fail("illegal base64 data: length {}", text.size());
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> s{};
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            bool last = i + 4 == text.size();
            // Padding is accepted only in the last two places of the final group; once one '=' was
            // seen, the test below refuses any other character after it.
            if (c == '=' && last && k >= 2) {
                s[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (s[k] = Sextet(c)) < 0) Fail("illegal base64 data at input byte {}", i + k);
        }
        std::uint32_t n = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // Each '=' drops one byte, so "TQ==" with pad 2 yields just 0x4D.
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

nlohmann::json NumberOf(double value) { return WholeOrDouble(value); }

nlohmann::json NumberOf(float value) {
    if (!std::isfinite(value)) return WholeOrDouble(value);
    // The shortest decimal that reads back as this float32, held in the double nearest to it,
    // prints as that same decimal.
    std::string shortest = fmt::format("{}", value);
    // Widening 0.1f directly would print 0.10000000149011612; going through the text "0.1" gives
    // the double 0.1.
    return WholeOrDouble(std::strtod(shortest.c_str(), nullptr));
}

void FailKind(std::string_view key, std::string_view expected, std::string_view got) {
    Fail("cannot decode {}: expected {}, got {}", key, expected, got);
}

}  // namespace stiltwork::plate::json_field
