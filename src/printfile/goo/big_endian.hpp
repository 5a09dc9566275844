#pragma once
// The big-endian fields of ".goo" files: numbers most significant byte first, floats as IEEE 754
// single precision, texts in fixed-size fields padded with zero bytes. Every read is checked
// against the bytes it reads from.
#include "printfile/binary.hpp"

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace stiltwork::printfile::goo {

class BigEndianOut {
  public:
    explicit BigEndianOut(Bytes& out) : out_(out) {}
    void U8(std::uint8_t v) { out_.push_back(v); }
    void Bool(bool v) { out_.push_back(v ? 1 : 0); }
    void U16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    void U32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    void F32(float v) { U32(std::bit_cast<std::uint32_t>(v)); }
    // The text cut to the field, the rest zero bytes.
    void Text(std::string_view text, size_t field) {
        const size_t n = std::min(text.size(), field);
        out_.insert(out_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        out_.insert(out_.end(), field - n, 0);
    }
    void Raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  private:
    Bytes& out_;
};

class BigEndianIn {
  public:
    BigEndianIn(std::span<const std::uint8_t> data, std::uint64_t pos, const char* what)
        : data_(data), pos_(pos), what_(what) {}
    std::uint64_t Pos() const { return pos_; }
    std::span<const std::uint8_t> Raw(std::uint64_t n) {
        auto bytes = SliceOf(data_, pos_, n, what_);
        pos_ += n;
        return bytes;
    }
    std::uint8_t U8() { return Raw(1)[0]; }
    bool Bool() { return U8() != 0; }
    std::uint16_t U16() {
        auto b = Raw(2);
        return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    }
    std::uint32_t U32() {
        auto b = Raw(4);
        return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    }
    float F32() { return std::bit_cast<float>(U32()); }
    // The text of a fixed-size field, up to its first zero byte.
    std::string Text(size_t field) {
        auto b = Raw(field);
        size_t n = 0;
        while (n < b.size() && b[n] != 0) ++n;
        return std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    }

  private:
    std::span<const std::uint8_t> data_;
    std::uint64_t pos_;
    const char* what_;
};

}  // namespace stiltwork::printfile::goo
