/*
 * Converts objects to and from JSON and makes their UUIDs. Writing and reading the matrix walk one
 * shared table of keys and fields, so both use the same names. Reading looks each key up through
 * Member and assigns only a value of a fitting type, so odd input ends in default fields, not in
 * an exception.
 */
#include "objects/object.hpp"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>

namespace stiltwork::objects {

namespace {

using Field = float geometry::Matrix::*;
// The order here is also the order of the keys in the written matrix, as ordered_json keeps
// insertion order.
constexpr std::array<std::pair<const char*, Field>, 16> kMatrixFields = {{
    {"X00", &geometry::Matrix::X00},
    {"X01", &geometry::Matrix::X01},
    {"X02", &geometry::Matrix::X02},
    {"X03", &geometry::Matrix::X03},
    {"X10", &geometry::Matrix::X10},
    {"X11", &geometry::Matrix::X11},
    {"X12", &geometry::Matrix::X12},
    {"X13", &geometry::Matrix::X13},
    {"X20", &geometry::Matrix::X20},
    {"X21", &geometry::Matrix::X21},
    {"X22", &geometry::Matrix::X22},
    {"X23", &geometry::Matrix::X23},
    {"X30", &geometry::Matrix::X30},
    {"X31", &geometry::Matrix::X31},
    {"X32", &geometry::Matrix::X32},
    {"X33", &geometry::Matrix::X33},
}};

// The sizes are compared first because std::equal takes its length from a alone. The casts matter:
// std::tolower is undefined for negative char values.
bool SameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The member of an object whose key matches name; an exact match wins over a case-folded one.
const nlohmann::json* Member(const nlohmann::json& json, std::string_view name) {
    // The result points into json and is valid only as long as that value lives unchanged.
    if (!json.is_object()) return nullptr;
    if (auto it = json.find(std::string(name)); it != json.end()) return &*it;
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (SameKey(it.key(), name)) return &*it;
    }
    return nullptr;
}

// A value outside T's range is ignored, not wrapped: for the 8-bit Type, 255 is stored and 256
// leaves the field alone. A number with a fraction part, even 3.0, is a float to the parser and is
// ignored too.
template <class T>
void ReadInteger(const nlohmann::json& json, std::string_view name, T& out) {
    const auto* v = Member(json, name);
    if (v == nullptr) return;
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) out = static_cast<T>(n);
    } else if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        // The upper bound is compared unsigned because the maximum of a 64-bit unsigned T would
        // turn into -1 as int64_t. For such a T the minimum is 0, so negative numbers fail the
        // first test.
        if (n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            (n < 0 || static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
            out = static_cast<T>(n);
        }
    }
}

void ReadString(const nlohmann::json& json, std::string_view name, std::string& out) {
    if (const auto* v = Member(json, name); v && v->is_string()) out = v->get<std::string>();
}

}  // namespace

nlohmann::ordered_json Float32JSON(float value) {
    // JSON has no NaN or infinity. FromJSON skips the null, so such a matrix field comes back with
    // its default.
    if (!std::isfinite(value)) return nullptr;
    // The bound keeps the cast well inside int64_t, where an oversized float would be undefined
    // behaviour.
    if (value == std::trunc(value) && std::fabs(value) < 1e15f) return static_cast<std::int64_t>(value);
    // Widening 0.1f directly would give 0.10000000149011612; going through fmt's shortest text
    // "0.1" gives the double that prints as 0.1.
    return std::stod(fmt::format("{}", value));
}

nlohmann::ordered_json MatrixToJSON(const geometry::Matrix& m) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, field] : kMatrixFields) out[key] = Float32JSON(m.*field);
    return out;
}

nlohmann::ordered_json ToJSON(const Object& o) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["UUID"] = o.UUID;
    out["MeshUUID"] = o.MeshUUID;
    out["LastChange"] = o.LastChange;
    out["Version"] = o.Version;
    out["UIStore"] = o.UIStore;
    out["Type"] = o.Type;
    out["Matrix"] = MatrixToJSON(o.Matrix);
    out["Delist"] = o.Delist;
    return out;
}

Object FromJSON(const nlohmann::json& json) {
    Object o;
    ReadString(json, "UUID", o.UUID);
    ReadString(json, "MeshUUID", o.MeshUUID);
    ReadInteger(json, "LastChange", o.LastChange);
    ReadInteger(json, "Version", o.Version);
    ReadString(json, "UIStore", o.UIStore);
    ReadInteger(json, "Type", o.Type);
    if (const auto* m = Member(json, "Matrix"); m && m->is_object()) {
        for (const auto& [key, field] : kMatrixFields) {
            // Integers are accepted as well, since Float32JSON writes whole values such as 2.0f as
            // 2.
            if (const auto* v = Member(*m, key); v && v->is_number()) o.Matrix.*field = v->get<float>();
        }
    }
    if (const auto* v = Member(json, "Delist"); v && v->is_boolean()) o.Delist = v->get<bool>();
    return o;
}

std::string NewUUID() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters and the terminating zero that uuid_unparse_lower writes.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

}  // namespace stiltwork::objects
