#pragma once
// Errors of the whole program: an operation either returns its value or throws Error, whose
// text reads as a short lower-case context and its cause ("cannot compress: ..."). Handlers
// catch it at the HTTP boundary and answer status 500 with {"message": text, "code": code}.
//
// Every error carries a machine-readable code, so that a caller (the interface, a script, a
// job's outcome) can act on why an operation failed without reading its text:
//   "canceled"       the operation was cancelled (its text is always "request canceled")
//   "bad_input"      the request, its settings or its model cannot be worked on as they are
//   "too_large"      the work or its result would exceed a limit of this program
//   "out_of_memory"  the machine has not enough memory for it
//   "io"             a file, a network peer or a printer failed
//   "internal"       a fault of this program
// An Error thrown without a code is "bad_input": its text tells the user what to change.
#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace stiltwork {

enum class ErrorCode : std::uint8_t { Canceled, BadInput, TooLarge, OutOfMemory, Io, Internal };

// "canceled", "bad_input", "too_large", "out_of_memory", "io", "internal".
std::string_view CodeName(ErrorCode code);
// The code of one of those names; internal for any other.
ErrorCode CodeNamed(std::string_view name);

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message, ErrorCode code = ErrorCode::BadInput)
        : std::runtime_error(message), code_(code) {}
    explicit Error(const char* message, ErrorCode code = ErrorCode::BadInput)
        : std::runtime_error(message), code_(code) {}
    ErrorCode Code() const { return code_; }

  private:
    ErrorCode code_;
};

// The one error of a cancelled operation, wherever it was cancelled (the task list, a job's
// Cancel, the command line).
inline constexpr const char* kCanceledText = "request canceled";
class Canceled : public Error {
  public:
    Canceled() : Error(kCanceledText, ErrorCode::Canceled) {}
};

// The code of any exception: an Error's own, out_of_memory for std::bad_alloc, io for a file
// system error, internal for anything else.
ErrorCode CodeOf(const std::exception& e);

// Throws an Error with a formatted message: Fail("inflate on index failed {}", cause).
template <class... Args>
[[noreturn]] void Fail(fmt::format_string<Args...> format, Args&&... args) {
    throw Error(fmt::format(format, std::forward<Args>(args)...));
}

// The same with a code: FailWith(ErrorCode::TooLarge, "{} points are more than {}", n, max).
template <class... Args>
[[noreturn]] void FailWith(ErrorCode code, fmt::format_string<Args...> format, Args&&... args) {
    throw Error(fmt::format(format, std::forward<Args>(args)...), code);
}

}  // namespace stiltwork
