#pragma once
// The key of every step of a model: the key of the step before it, the step's own settings and,
// for the steps that work in plate coordinates, the placement, hashed together. A result is kept
// under its key, so an edit changes the keys of exactly the steps after it (and the results of
// those stay for an undo that brings the old settings back). A step that is off has the key of
// the step before it: it hands the same result over.
#include <array>
#include <string>

#include "document/model.hpp"
#include "document/step.hpp"

namespace stiltwork::document {

// What the support steps are checked at, from the document's machine and profile: the print's
// own pixels and layers, mm.
struct CheckGrid {
    float pixel_mm = 0.05f;
    float layer_mm = 0.05f;
};

struct StepKeys {
    // Indexed by Step; [Original] is "object:<uuid>@<version>".
    std::array<std::string, 8> keys;
    // Whether the step does work of its own (false: it hands its input over).
    std::array<bool, 8> active{};
    const std::string& operator[](Step s) const { return keys[std::size_t(s)]; }
    bool Active(Step s) const { return active[std::size_t(s)]; }
};

StepKeys KeysOf(const Model& model, const CheckGrid& grid);

// A 128-bit hash of the text, as 32 hexadecimal digits.
std::string HashText(std::string_view text);

}  // namespace stiltwork::document
