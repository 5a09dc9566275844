#pragma once
// stiltwork slice MODEL -o OUTPUT [--printer NAME | --machine FILE] [--profile FILE] [...]

namespace stiltwork::app {

// argv[0] is "slice". Slices the model into a plate directory, a plate package (".vatrix") or
// a print file of a registered format; progress on standard error. 0 on success, 1 on a
// failure, 2 on a usage error.
int SliceCommand(int argc, char** argv);

}  // namespace stiltwork::app
