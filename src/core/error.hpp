#pragma once
// Errors of the whole program: an operation either returns its value or throws Error, whose
// text reads as a short lower-case context and its cause ("cannot compress: ..."). Handlers
// catch it at the HTTP boundary and answer status 500 with {"message": text}.
#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace stiltwork {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws an Error with a formatted message: Fail("inflate on index failed {}", cause).
template <class... Args>
[[noreturn]] void Fail(fmt::format_string<Args...> format, Args&&... args) {
    throw Error(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace stiltwork
