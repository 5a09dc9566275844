#pragma once
// Progress and cancellation of a long mesh operation, as the caller wants them: the web layer
// turns them into its task's progress shares and cancellation check, the command line into
// nothing. An operation calls Checkpoint between its steps; a cancelled caller throws from it,
// so the operation stops there and its mesh is dropped by the caller.
#include <functional>

namespace stiltwork::meshops {

struct Control {
    std::function<void(int)> progress;  // adds a share, in percent
    std::function<void()> checkpoint;   // throws when the operation is to stop

    void Progress(int share) const {
        if (progress) progress(share);
    }
    void Checkpoint() const {
        if (checkpoint) checkpoint();
    }
};

}  // namespace stiltwork::meshops
