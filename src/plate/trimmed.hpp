#pragma once
// Text as the host's records read it: white space (blank, tab, line ends, vertical tab, form
// feed) removed from both ends.
#include <string>
#include <string_view>

namespace stiltwork::plate {

inline std::string Trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(space) - b + 1));
}

}  // namespace stiltwork::plate
