#pragma once
// Runs the slice sub-command in this process with the given arguments, as `stiltwork slice …`.
#include <string>
#include <vector>

#include "app/slice_command.hpp"

namespace stiltwork::app::testing {

inline int Slice(std::vector<std::string> args) {
    args.insert(args.begin(), "slice");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return SliceCommand(int(argv.size()), argv.data());
}

}  // namespace stiltwork::app::testing
