#pragma once

namespace stiltwork::printfile {

// Registers every format of the library and the machines they serve. Called once, the first
// time the registry is consulted.
void RegisterBuiltinFormats();

}  // namespace stiltwork::printfile
