#pragma once
// How the support work runs tasks side by side: Count at once, each holding a seat of the
// process's worker limit between Take and Give.
#include <functional>

namespace stiltwork::supports {

struct WorkerSeats {
    int Count = 1;
    std::function<void()> Take, Give;
};

// As many seats as the process's worker limit has cores, each counted there while taken (the
// editor's and the command line's planning both share the one limit with slicing).
WorkerSeats ProcessSeats();

// Runs part(0) … part(parts - 1) side by side: part 0 on the calling thread, each other on a
// thread of its own holding a seat. A part whose thread the system cannot start (no address
// space left for its stack) runs on the calling thread afterwards, so every part is done; the
// first failure of any part is thrown once all have ended.
void RunSideBySide(const WorkerSeats& seats, int parts, const std::function<void(int)>& part);

}  // namespace stiltwork::supports
