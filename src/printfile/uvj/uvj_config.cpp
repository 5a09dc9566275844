/*
 * Turns a UVJConfig into JSON and back. Writing builds ordered objects, so keys come out in the
 * order they are assigned, and passes float fields through Decimal to keep them short. Reading
 * starts from a config holding defaults and overwrites only what the text supplies;
 * ExposureFromJson fills the normal, bottom and per-layer exposures alike. JSON library exceptions
 * raised on the way are caught in ConfigFromJson and reported through Fail with the config.json
 * prefix.
 */
#include "printfile/uvj/uvj_config.hpp"

#include "core/error.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace stiltwork::printfile::uvj {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Leaves target untouched when the key is absent or null, so whatever the caller put there
// beforehand acts as the default.
template <class T>
void Get(const json& object, const char* key, T& target) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if constexpr (std::is_integral_v<T>) {
        // A fraction or an out-of-range number in an integer field is truncated and clamped.
        if (it->is_number_float()) {
            target = TruncateFloat<T>(it->get<double>());
            return;
        }
        // is_number_integer is also true for unsigned values, so they are excluded here: read as
        // int64_t, one above INT64_MAX would turn negative before the clamp.
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            target = TruncateFloat<T>(static_cast<double>(it->get<std::int64_t>()));
            return;
        }
        if (it->is_number_unsigned()) {
            target = TruncateFloat<T>(static_cast<double>(it->get<std::uint64_t>()));
            return;
        }
    }
    // Reached by non-integral targets and by non-numbers. A string in a numeric field makes get
    // throw a type error, which ConfigFromJson catches.
    target = it->get<T>();
}

void ExposureFromJson(const json& j, printfile::Exposure& e) {
    // Stricter than Get: a null exposure fails here, while a null field inside one is skipped.
    if (!j.is_object()) Fail("config.json: exposure is not an object");
    Get(j, "LightOnTime", e.LightOnTime);
    Get(j, "LightOffTime", e.LightOffTime);
    Get(j, "LightPWM", e.LightPWM);
    Get(j, "LiftHeight", e.LiftHeight);
    Get(j, "LiftSpeed", e.LiftSpeed);
    Get(j, "RetractHeight", e.RetractHeight);
    Get(j, "RetractSpeed", e.RetractSpeed);
}

// A float32 written as the shortest decimal that reads back to it (0.05, not 0.0500000007).
double Decimal(float value) { return std::strtod(fmt::format("{}", value).c_str(), nullptr); }

ordered_json MetadataToJson(const MetadataValue& value) {
    return std::visit([](const auto& v) { return ordered_json(v); }, value);
}

// The stored type follows from the value: 200 becomes a uint8_t, 300 and -1 an int64_t, 1.5 a
// double. Null, lists and objects give nullopt, and the caller drops the key.
std::optional<MetadataValue> MetadataFromJson(const json& j) {
    if (j.is_string()) return j.get<std::string>();
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number_unsigned() && j.get<std::uint64_t>() <= 255)
        return static_cast<std::uint8_t>(j.get<std::uint64_t>());
    if (j.is_number_integer()) return j.get<std::int64_t>();
    if (j.is_number_float()) return j.get<double>();
    return std::nullopt;
}

}  // namespace

ordered_json ExposureToJson(const printfile::Exposure& e) {
    ordered_json j;
    j["LightOnTime"] = Decimal(e.LightOnTime);
    j["LightOffTime"] = Decimal(e.LightOffTime);
    if (e.LightPWM != 0) j["LightPWM"] = e.LightPWM;
    j["LiftHeight"] = Decimal(e.LiftHeight);
    j["LiftSpeed"] = Decimal(e.LiftSpeed);
    // Left out at 0, so a reader has to treat the retract keys as optional.
    if (e.RetractHeight != 0) j["RetractHeight"] = Decimal(e.RetractHeight);
    if (e.RetractSpeed != 0) j["RetractSpeed"] = Decimal(e.RetractSpeed);
    return j;
}

ordered_json ConfigToJson(const UVJConfig& c) {
    ordered_json size;
    size["X"] = c.Size.X;
    size["Y"] = c.Size.Y;
    // Nested braces whose entries are all pairs starting with a string become a JSON object, not a
    // list.
    size["Millimeter"] = {{"X", Decimal(c.Size.Millimeter.X)}, {"Y", Decimal(c.Size.Millimeter.Y)}};
    size["Layers"] = c.Size.Layers;
    size["LayerHeight"] = Decimal(c.Size.LayerHeight);
    // Bottom is passed as its Exposure part; its own two fields then join the same flat object,
    // where ConfigFromJson looks for them.
    ordered_json bottom = ExposureToJson(c.Bottom);
    bottom["Count"] = c.Bottom.Count;
    bottom["Transition"] = c.Bottom.Transition;
    ordered_json out;
    out["Properties"] = {{"Size", size}, {"Exposure", ExposureToJson(c.Exposure)}, {"Bottom", bottom}};
    if (!c.Metadata.empty()) {
        ordered_json metadata = ordered_json::object();
        for (const auto& [key, value] : c.Metadata) metadata[key] = MetadataToJson(value);
        out["Properties"]["Metadata"] = std::move(metadata);
    }
    // An empty list writes no Layers key, which reads back as no layers.
    if (!c.Layers.empty()) {
        ordered_json layers = ordered_json::array();
        for (const auto& layer : c.Layers) {
            ordered_json l;
            l["Z"] = Decimal(layer.Z);
            l["Exposure"] = ExposureToJson(layer.Exposure);
            layers.push_back(std::move(l));
        }
        out["Layers"] = std::move(layers);
    }
    return out;
}

UVJConfig ConfigFromJson(std::string_view text) {
    UVJConfig c;
    // Must be set before parsing, because Get keeps the present value for a missing key. Layer
    // exposures get no such preset.
    c.Exposure.LightPWM = 255;
    c.Bottom.LightPWM = 255;
    try {
        json j = json::parse(text);
        if (!j.is_object()) Fail("config.json: not a JSON object");
        if (auto p = j.find("Properties"); p != j.end() && p->is_object()) {
            if (auto s = p->find("Size"); s != p->end() && s->is_object()) {
                Get(*s, "X", c.Size.X);
                Get(*s, "Y", c.Size.Y);
                if (auto mm = s->find("Millimeter"); mm != s->end() && mm->is_object()) {
                    Get(*mm, "X", c.Size.Millimeter.X);
                    Get(*mm, "Y", c.Size.Millimeter.Y);
                }
                Get(*s, "Layers", c.Size.Layers);
                Get(*s, "LayerHeight", c.Size.LayerHeight);
            }
            // A Size or Metadata that is not an object is passed over, but an Exposure or Bottom
            // that is present must be one.
            if (auto e = p->find("Exposure"); e != p->end()) ExposureFromJson(*e, c.Exposure);
            if (auto b = p->find("Bottom"); b != p->end()) {
                ExposureFromJson(*b, c.Bottom);
                Get(*b, "Count", c.Bottom.Count);
                Get(*b, "Transition", c.Bottom.Transition);
            }
            if (auto m = p->find("Metadata"); m != p->end() && m->is_object()) {
                for (const auto& [key, value] : m->items()) {
                    if (auto v = MetadataFromJson(value)) c.Metadata[key] = *v;
                }
            }
        }
        if (auto layers = j.find("Layers"); layers != j.end() && !layers->is_null()) {
            if (!layers->is_array()) Fail("config.json: Layers is not a list");
            for (const auto& l : *layers) {
                // A fresh layer each time, so a field missing from one entry does not inherit the
                // previous entry's value.
                UVJLayer layer;
                if (!l.is_object()) Fail("config.json: a layer is not an object");
                Get(l, "Z", layer.Z);
                if (auto e = l.find("Exposure"); e != l.end()) ExposureFromJson(*e, layer.Exposure);
                c.Layers.push_back(layer);
            }
        }
    } catch (const json::exception& e) {
        Fail("config.json: {}", e.what());
    }
    return c;
}

}  // namespace stiltwork::printfile::uvj
