#pragma once
// stiltwork repair IN OUT

namespace stiltwork::app {

// argv[0] is "repair". Repairs the model IN and writes it to OUT as binary STL; the count of
// every repair step goes to standard error. 0 on success, 1 on a failure, 2 on a usage error.
int RepairCommand(int argc, char** argv);

}  // namespace stiltwork::app
