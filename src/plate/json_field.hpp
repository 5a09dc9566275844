#pragma once
// Field-by-field JSON reading and writing for the records shared with the printer host. The
// host reads and writes these files with the conventions of a strictly typed decoder, and so do
// these helpers:
//   - a key that is absent or null leaves a plain field as it was (a null list, map or optional
//     becomes empty); unknown keys are never looked at;
//   - a value of the wrong kind, a fraction for an integer or a number outside the field's
//     range is an error (Error "cannot decode KEY: ...");
//   - numbers are written in the shortest form that reads back to the same value (a float32
//     field holding 0.1 is written 0.1, a whole float64 as an integer);
//   - empty lists and maps are written as null, byte lists as one base64 string.
//
//   Get(doc, "XYRes", config.XYRes);
//   Put(doc, "XYRes", config.XYRes);
#include "core/error.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace stiltwork::plate::json_field {

using Bytes = std::vector<std::uint8_t>;

std::string Base64Encode(const Bytes& bytes);
// Error on characters outside the standard alphabet or a bad length.
Bytes Base64Decode(std::string_view text);

// The JSON number of a float64: an integer when the value is whole, else the double itself.
// NaN and infinities cannot be written: Error "unsupported value: ...".
nlohmann::json NumberOf(double value);
// The same for a float32: the double nearest to its shortest decimal form.
nlohmann::json NumberOf(float value);

[[noreturn]] void FailKind(std::string_view key, std::string_view expected, std::string_view got);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class J>
struct IsJson : std::false_type {};
template <>
struct IsJson<nlohmann::json> : std::true_type {};
template <>
struct IsJson<nlohmann::ordered_json> : std::true_type {};

template <class K>
K MapKey(std::string_view key, const std::string& text) {
    if constexpr (std::is_same_v<K, std::string>) {
        return text;
    } else {
        static_assert(std::is_integral_v<K>);
        try {
            size_t used = 0;
            long long v = std::stoll(text, &used);
            if (used != text.size() || v < std::numeric_limits<K>::min() || v > std::numeric_limits<K>::max()) {
                FailKind(key, "an integer map key", text);
            }
            return static_cast<K>(v);
        } catch (const std::logic_error&) {
            FailKind(key, "an integer map key", text);
        }
    }
}

template <class J, class T>
void ReadValue(const J& v, T& out, std::string_view key) {
    if constexpr (IsJson<T>::value) {
        out = T(v);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        if (v.is_null()) {
            out.clear();
        } else if (v.is_string()) {
            out = Base64Decode(v.template get_ref<const std::string&>());
        } else {
            FailKind(key, "a base64 string", v.type_name());
        }
    } else if constexpr (IsVector<T>::value) {
        if (v.is_null()) {
            out.clear();
            return;
        }
        if (!v.is_array()) FailKind(key, "a list", v.type_name());
        T list;
        list.reserve(v.size());
        for (const auto& item : v) {
            typename T::value_type element{};
            ReadValue(item, element, key);
            list.push_back(std::move(element));
        }
        out = std::move(list);
    } else if constexpr (IsOptional<T>::value) {
        if (v.is_null()) {
            out.reset();
            return;
        }
        if (!out) out.emplace();
        ReadValue(v, *out, key);
    } else if constexpr (IsMap<T>::value) {
        if (v.is_null()) {
            out.clear();
            return;
        }
        if (!v.is_object()) FailKind(key, "an object", v.type_name());
        for (auto it = v.begin(); it != v.end(); ++it) {
            typename T::mapped_type value{};
            ReadValue(it.value(), value, key);
            out[MapKey<typename T::key_type>(key, it.key())] = std::move(value);
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.is_null()) return;
        if (!v.is_boolean()) FailKind(key, "a boolean", v.type_name());
        out = v.template get<bool>();
    } else if constexpr (std::is_enum_v<T>) {
        // A mode: read as its integer, any value of the integer's range kept.
        auto raw = static_cast<std::underlying_type_t<T>>(out);
        ReadValue(v, raw, key);
        out = static_cast<T>(raw);
    } else if constexpr (std::is_integral_v<T>) {
        if (v.is_null()) return;
        if (v.is_number_unsigned()) {
            auto u = v.template get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                FailKind(key, "a number in range", std::to_string(u));
            }
            out = static_cast<T>(u);
        } else if (v.is_number_integer()) {
            auto i = v.template get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0) FailKind(key, "an unsigned number", std::to_string(i));
                if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) {
                    FailKind(key, "a number in range", std::to_string(i));
                }
            } else {
                if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
                    FailKind(key, "a number in range", std::to_string(i));
                }
            }
            out = static_cast<T>(i);
        } else {
            FailKind(key, "an integer", v.is_number() ? v.dump() : std::string(v.type_name()));
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (v.is_null()) return;
        if (!v.is_number()) FailKind(key, "a number", v.type_name());
        double d = v.template get<double>();
        if constexpr (std::is_same_v<T, float>) {
            // Above this a float32 rounds to infinity.
            constexpr double kFloat32Overflow = 3.4028235677973366e38;
            if (std::fabs(d) >= kFloat32Overflow) FailKind(key, "a float32 number", v.dump());
        }
        out = static_cast<T>(d);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (v.is_null()) return;
        if (!v.is_string()) FailKind(key, "a string", v.type_name());
        out = v.template get<std::string>();
    } else {
        // A record of its own: decoded by its from_json into the existing value.
        if (v.is_null()) return;
        if (!v.is_object()) FailKind(key, "an object", v.type_name());
        from_json(v, out);
    }
}

template <class J, class T>
J WriteValue(const T& value) {
    if constexpr (IsJson<T>::value) {
        return J(value);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        if (value.empty()) return J(nullptr);
        return J(Base64Encode(value));
    } else if constexpr (IsVector<T>::value) {
        if (value.empty()) return J(nullptr);
        J list = J::array();
        for (const auto& item : value) list.push_back(WriteValue<J>(item));
        return list;
    } else if constexpr (IsOptional<T>::value) {
        if (!value) return J(nullptr);
        return WriteValue<J>(*value);
    } else if constexpr (IsMap<T>::value) {
        if (value.empty()) return J(nullptr);
        // Keys in text order, as a typed encoder sorts them.
        std::map<std::string, J> sorted;
        for (const auto& [k, v] : value) {
            if constexpr (std::is_same_v<typename T::key_type, std::string>) {
                sorted.emplace(k, WriteValue<J>(v));
            } else {
                sorted.emplace(std::to_string(k), WriteValue<J>(v));
            }
        }
        J object = J::object();
        for (auto& [k, v] : sorted) object[k] = std::move(v);
        return object;
    } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_same_v<T, std::string>) {
        return J(value);
    } else if constexpr (std::is_enum_v<T>) {
        return J(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return J(NumberOf(value));
    } else {
        J object = J::object();
        to_json(object, value);
        return object;
    }
}

}  // namespace detail

// Reads obj[key] into field when the key is present (see the rules above).
template <class J, class T>
void Get(const J& obj, std::string_view key, T& field) {
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return;
    detail::ReadValue(*it, field, key);
}

// Writes field as obj[key] (see the rules above).
template <class J, class T>
void Put(J& obj, std::string_view key, const T& field) {
    obj[std::string(key)] = detail::WriteValue<J>(field);
}

// Decodes one value with the rules above (a whole document, a list element).
template <class J, class T>
void ReadInto(const J& doc, T& out) {
    detail::ReadValue(doc, out, "value");
}

}  // namespace stiltwork::plate::json_field
