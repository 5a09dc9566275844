#pragma once
// The program's log: one process-wide ring of recent entries (served at /log), each entry also
// printed through the standard logger (the log file once the window launcher has prepared it).
//
//   log::Add("STL", log::Error, "cannot read file", path, err);
//
// Items are formatted in their plain text form ("a", [1 2] -> "a 1 2"), joined by spaces and
// made safe for the one-line JSON entry.
#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace stiltwork::log {

using Level = std::int8_t;
inline constexpr Level Error = -2;
inline constexpr Level Warning = -1;
inline constexpr Level Notice = 0;
inline constexpr Level Debug = 1;
inline constexpr Level Info = 2;
// Printed only (when verbose), never stored.
inline constexpr Level Trace = 3;

std::string_view LevelName(Level level);

namespace detail {

template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;

template <class T>
void AppendItem(std::string& out, const T& value);

inline void AppendText(std::string& out, std::string_view text) { out.append(text); }

template <class T>
void AppendItem(std::string& out, const T& value) {
    if constexpr (TextLike<T>) {
        out.append(std::string_view(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        out.append(value ? "true" : "false");
    } else if constexpr (std::is_arithmetic_v<T>) {
        fmt::format_to(std::back_inserter(out), "{}", value);
    } else if constexpr (std::is_base_of_v<std::exception, T>) {
        out.append(value.what());
    } else if constexpr (std::ranges::range<T>) {
        out.push_back('[');
        bool first = true;
        for (const auto& v : value) {
            if (!first) out.push_back(' ');
            first = false;
            AppendItem(out, v);
        }
        out.push_back(']');
    } else {
        fmt::format_to(std::back_inserter(out), "{}", value);
    }
}

// Formats one item and strips "[", "]" and spaces at both ends, as every item of a message is.
template <class T>
std::string Item(const T& value) {
    std::string s;
    AppendItem(s, value);
    size_t b = s.find_first_not_of("[] ");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of("[] ");
    return s.substr(b, e - b + 1);
}

void AddMessage(std::string_view module, Level level, std::vector<std::string> items);

}  // namespace detail

template <class... Items>
void Add(std::string_view module, Level level, const Items&... items) {
    detail::AddMessage(module, level, {detail::Item(items)...});
}

// All stored lines, oldest first, joined by line feeds.
std::string Display();

// Verbose mode: debug and info entries are printed too. Switched on by /debug/verbose.
void SetVerbose(bool on);
bool Verbose();

// Where printed entries go (standard error until the log file is prepared). Each line is
// prefixed with the date and time, as the standard logger does.
void SetOutput(std::FILE* file);
// Writes one line through the standard logger.
void Print(std::string_view line);

// The log file and the crash flag.
//
// CheckPanic(path): whether any line of the file contains "panic", and the 1-based number of
// the last such line; (false, 0) for a missing file, one over 100 000 000 bytes, or a read error.
std::pair<bool, int> CheckPanic(const std::filesystem::path& path);

// Run once before the window opens: trims the log file to its last 10 000 lines, computes the
// crash flag from what earlier runs left in it, then appends every printed entry to it.
inline constexpr const char* kLogFile = "stiltwork.log";
void Prepare(const std::filesystem::path& logFile = kLogFile);

// True when the log file held a "panic" line when Prepare ran.
bool Crashed();

// A component that cannot work at all (the browser window): prints "<component> not working"
// and the error on standard output and keeps the error's text in "error.txt".
inline constexpr const char* kErrorFile = "error.txt";
void Record(std::string_view component, std::string_view error, const std::filesystem::path& errorFile = kErrorFile);

// Empties the ring and the repeat state (tests).
void ResetForTests();

}  // namespace stiltwork::log
