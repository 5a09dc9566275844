#pragma once
// Every JSON settings file of the program (machine configuration, resin profiles, plate records,
// slicing options, the printer registry) is read with Load and written with Save, so they all
// share one set of error texts and one on-disk form: tab-indented JSON.
//
//   settings::Load("machine.json", config);   // throws Error("File machine.json is empty")
//   settings::Save("machine.json", config);   // failures only reach the log
//
// Values convert through nlohmann's to_json/from_json; records are written with
// nlohmann::ordered_json so that their key order is the record's field order.
#include "core/error.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>

namespace stiltwork::settings {

// The file's bytes, or Error "File %v issue. %v " when it cannot be examined, "Read file %v
// issue. %v " when it cannot be read and "File %v is empty" when it has no bytes.
std::string ReadSettingsFile(const std::filesystem::path& path);

// Parses the bytes of a settings file; Error "Decoding %v JSON file issue. %v " when they are
// not JSON.
nlohmann::json ParseSettings(const std::filesystem::path& path, const std::string& bytes);

[[noreturn]] void FailDecoding(const std::filesystem::path& path, const std::exception& cause);

// Reads the file into target. Keys absent from the file leave the target's fields as they were;
// keys the target does not know are dropped. When decoding fails the target is left unchanged
// (copyable targets) and the error names the file.
template <class T>
void Load(const std::filesystem::path& path, T& target) {
    nlohmann::json doc = ParseSettings(path, ReadSettingsFile(path));
    try {
        if constexpr (std::is_copy_assignable_v<T>) {
            T decoded = target;
            doc.get_to(decoded);
            target = std::move(decoded);
        } else {
            doc.get_to(target);
        }
    } catch (const std::exception& e) {
        FailDecoding(path, e);
    }
}

// Writes the text to path with mode 0666 (before the process mask). The text goes to a
// temporary file beside it first and is renamed into place, so a crash or a full disk never
// leaves a half-written settings file behind. Logs "Could Not Write to JSON File" on failure and
// puts the reason ("write …: File too large") into *reason when given.
bool WriteSettingsText(const std::filesystem::path& path, const std::string& text, std::string* reason = nullptr);

// Tab-indented JSON as every settings file is written; invalid UTF-8 in strings is replaced.
std::string IndentedText(const nlohmann::ordered_json& doc);

// Logs "Could Not Encode JSON file" with the path and the cause.
void LogEncodeFailure(const std::filesystem::path& path, const std::exception& cause);

// Does nothing for an empty path. Failures only log (module "JSON", Error) and return false.
template <class T>
bool Save(const std::filesystem::path& path, const T& value) {
    if (path.empty()) return false;
    std::string text;
    try {
        nlohmann::ordered_json doc = value;
        text = IndentedText(doc);
    } catch (const std::exception& e) {
        LogEncodeFailure(path, e);
        return false;
    }
    return WriteSettingsText(path, text);
}

// Save for files a request or a job stands on (the printer registry, a plate's records): a
// failure is an Error "cannot write <path>: <reason>" the caller answers, not only a log line.
template <class T>
void SaveOrFail(const std::filesystem::path& path, const T& value) {
    std::string text;
    try {
        nlohmann::ordered_json doc = value;
        text = IndentedText(doc);
    } catch (const std::exception& e) {
        LogEncodeFailure(path, e);
        Fail("cannot write {}: {}", path.string(), e.what());
    }
    std::string reason;
    if (!WriteSettingsText(path, text, &reason)) Fail("cannot write {}: {}", path.string(), reason);
}

}  // namespace stiltwork::settings
