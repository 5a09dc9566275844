/*
 * Turns a CwsConfig into comment lines of the form ;(name = value units ) and reads such lines
 * back. One table of names, units and member pointers drives both directions, so a setting added
 * there is both written and parsed. Parsing changes only the members whose lines occur in the
 * text, so the caller's values act as defaults.
 */
#include "printfile/cws/cws_config.hpp"

#include "core/error.hpp"

#include <fmt/format.h>

#include <charconv>
#include <variant>
#include <vector>

namespace stiltwork::printfile::cws {

namespace {

using Target = std::variant<float*, int*, bool*, std::string*>;

struct Field {
    const char* name;
    const char* units;
    Target target;
};

// The pointers lead into c, so it must outlive the result. The order here is the order of the
// written lines.
std::vector<Field> Fields(CwsConfig& c) {
    return {
        {"Pix per mm X", "", &c.Xppm},
        {"Pix per mm Y", "", &c.Yppm},
        {"X Resolution", "", &c.XResolution},
        {"Y Resolution", "", &c.YResolution},
        {"Layer Thickness", "mm", &c.LayerThickness},
        {"Layer Time", "ms", &c.LayerTime},
        {"Render Outlines", "", &c.RenderOutlines},
        {"Outline Width Inset", "", &c.OutlineWidthInset},
        {"Outline Width Outset", "", &c.OutlineWidthOutset},
        {"Bottom Layers Time", "ms", &c.BottomLayersTime},
        {"Number of Bottom Layers", "", &c.BottomLayers},
        {"Blanking Layer Time", "ms", &c.BlankingLayerTime},
        {"Build Direction", "", &c.BuildDirection},
        {"Lift Distance", "mm", &c.LiftDistance},
        {"Slide/Tilt Value", "", &c.SlideTileValue},
        {"Use Mainlift GCode Tab", "", &c.UseMainliftGCodeTab},
        {"Anti Aliasing", "", &c.AntiAliasing},
        {"Anti Aliasing Value", "", &c.AntiAliasingValue},
        {"Z Lift Feed Rate", "mm/min", &c.ZLiftFeedRate},
        {"Z Bottom Lift Feed Rate", "mm/min", &c.ZBottomLiftFeedRate},
        {"Z Lift Retract Rate", "mm/min", &c.ZLiftRetractRate},
        {"Flip X", "", &c.FlipX},
        {"Flip Y", "", &c.FlipY},
        {"Number of Slices", "", &c.Layers},
    };
}

// Floats keep three decimals, so 0.0254 is written as 0.025 and reads back as that.
std::string ValueText(const Target& target) {
    struct {
        std::string operator()(float* v) const { return fmt::format("{:1.3f}", *v); }
        std::string operator()(int* v) const { return std::to_string(*v); }
        std::string operator()(bool* v) const { return *v ? "True" : "False"; }
        std::string operator()(std::string* v) const { return *v; }
    } visitor;
    return std::visit(visitor, target);
}

// The number must fill the whole text: 12.5 for an int stops at the point and fails. from_chars
// ignores the locale, so the decimal mark is a point everywhere.
template <class T>
void ParseNumber(std::string_view name, std::string_view text, T& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
        Fail("cws: setting \"{}\": invalid number \"{}\"", name, text);
    }
}

// Text outside this list, an empty value included, counts as false.
bool ParseFlag(std::string_view text) {
    return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

std::string_view Trim(std::string_view s, std::string_view chars) {
    const size_t begin = s.find_first_not_of(chars);
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(chars) - begin + 1);
}

}  // namespace

std::string SettingsLines(const CwsConfig& config) {
    // Fields takes a config it may change, so the const one is copied first.
    CwsConfig copy = config;
    std::string out;
    for (const Field& f : Fields(copy)) {
        const std::string units = *f.units ? std::string(" ") + f.units : "";
        // The parser looks for " = ", so a space must stand before the sign: the longest names
        // have 23 characters, and the width of 24 leaves one.
        out += fmt::format(";({:<24}= {}{} )\n", f.name, ValueText(f.target), units);
    }
    return out;
}

void ParseSettings(std::string_view text, CwsConfig& config) {
    const std::vector<Field> fields = Fields(config);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Lines that do not start with a semicolon are passed over, so settings can stand among
        // other text.
        if (line.size() < 3 || line[0] != ';') continue;
        line.remove_prefix(1);
        const size_t eq = line.find(" = ");
        if (eq == std::string_view::npos) continue;
        const std::string_view name = Trim(line.substr(0, eq), " (");
        std::string_view value = Trim(line.substr(eq + 3), " ");
        // Cutting at the first space drops the units and the closing bracket: "0.050 mm )" becomes
        // 0.050. The trim handles a bracket with no space before it, as in "5)".
        value = Trim(value.substr(0, value.find(' ')), " )");
        for (const Field& f : fields) {
            // Names must match exactly; unknown ones are ignored, and the last of several lines
            // for one setting wins.
            if (name != f.name) continue;
            if (auto* v = std::get_if<float*>(&f.target)) ParseNumber(name, value, **v);
            if (auto* v = std::get_if<int*>(&f.target)) ParseNumber(name, value, **v);
            if (auto* v = std::get_if<bool*>(&f.target)) **v = ParseFlag(value);
            if (auto* v = std::get_if<std::string*>(&f.target)) **v = std::string(value);
        }
    }
}

}  // namespace stiltwork::printfile::cws
