#pragma once
// How the support work runs tasks side by side: Count at once, each holding a seat of the
// process's worker limit between Take and Give.
#include <functional>

namespace stiltwork::supports {

struct WorkerSeats {
    int Count = 1;
    std::function<void()> Take, Give;
};

}  // namespace stiltwork::supports
