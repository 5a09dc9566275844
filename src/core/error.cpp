/*
 * Translates error codes to their text names and back, and assigns a code to any standard
 * exception.
 */
#include "core/error.hpp"

#include <filesystem>
#include <new>

namespace stiltwork {

std::string_view CodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::Canceled: return "canceled";
        case ErrorCode::BadInput: return "bad_input";
        case ErrorCode::TooLarge: return "too_large";
        case ErrorCode::OutOfMemory: return "out_of_memory";
        case ErrorCode::Io: return "io";
        case ErrorCode::Internal: return "internal";
    }
    // Reached only by a value outside the enumerators.
    return "internal";
}

ErrorCode CodeNamed(std::string_view name) {
    // Internal is left out because it is the fallback below, for its own name as for unknown ones.
    for (ErrorCode c :
         {ErrorCode::Canceled, ErrorCode::BadInput, ErrorCode::TooLarge, ErrorCode::OutOfMemory, ErrorCode::Io})
        if (CodeName(c) == name) return c;
    return ErrorCode::Internal;
}

ErrorCode CodeOf(const std::exception& e) {
    // Matches classes derived from Error too, so Canceled keeps its code.
    if (auto* own = dynamic_cast<const Error*>(&e)) return own->Code();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return ErrorCode::OutOfMemory;
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return ErrorCode::Io;
    return ErrorCode::Internal;
}

}  // namespace stiltwork
