#pragma once
// A mesh operation's progress and cancellation hooks bound to the request's task: shares go to
// the task's progress, and a cancelled task stops the operation at its next checkpoint with
// "request canceled".
#include <string>

#include "core/task.hpp"
#include "meshops/control.hpp"

namespace stiltwork::web {

inline meshops::Control TaskControl(const std::string& id) {
    return {[id](int share) { task::Progress(id, share); }, [id] { task::ThrowIfCanceled(id); }};
}

}  // namespace stiltwork::web
