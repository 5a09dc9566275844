/*
 * Turns text fields into numbers through std::from_chars, which ignores the locale, and cuts lines
 * into such fields. A number counts only when it uses up its whole field, so 12x is refused.
 */
#include "io/number_parse.hpp"

#include <charconv>
#include <cmath>

namespace stiltwork::io {

namespace {

template <class T>
bool TryParseFinite(std::string_view text, T& value) {
    value = 0;
    // std::from_chars takes a leading minus but no plus, so the plus is stripped here; the inner
    // check refuses +-5, which would otherwise read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return false;
    }
    T parsed = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // inf and nan parse without an error, hence the isfinite test. Only a full success reaches
    // value, which otherwise stays 0.
    if (err != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

template <class T>
T ParseFinite(std::string_view text) {
    T value;
    TryParseFinite(text, value);
    return value;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

float ParseFloat32(std::string_view text) { return ParseFinite<float>(text); }

double ParseFloat64(std::string_view text) { return ParseFinite<double>(text); }

bool TryParseFloat64(std::string_view text, double& value) { return TryParseFinite(text, value); }

bool ParseInt64(std::string_view text, long long& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return false;
    }
    // For 7x this stores 7 in value and still returns false, so the result must be tested first.
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return err == std::errc() && end == text.data() + text.size() && !text.empty();
}

void SplitFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && IsSpace(line[i])) ++i;
        std::size_t start = i;
        while (i < n && !IsSpace(line[i])) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
}

}  // namespace stiltwork::io
