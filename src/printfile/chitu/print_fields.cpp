/*
 * Supplies a machine name from the print's metadata, with a fallback for missing or non-text
 * values, and a random cipher seed redrawn until it is nonzero.
 */
#include "printfile/chitu/print_fields.hpp"

#include <random>
#include <variant>

namespace stiltwork::printfile::chitu {

std::string MachineName(const Printable& printable) {
    auto value = printable.Metadata("Machine");
    if (!value) return "default";
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    return "";
}

std::uint32_t DrawSeed() {
    std::random_device random;
    std::uint32_t seed = 0;
    while (seed == 0) seed = random();
    return seed;
}

}  // namespace stiltwork::printfile::chitu
