#pragma once
// stiltwork convert INPUT [INPUT OPTIONS] OUTPUT [OUTPUT OPTIONS]

namespace stiltwork::printfile {

// argv[0] is "convert". Returns the process exit status: 0 on success, 1 on a failed
// conversion, 2 on a usage error.
int ConvertCommand(int argc, char** argv);

}  // namespace stiltwork::printfile
