#pragma once
// Tasks: progress and cancellation of long operations under an id chosen by the interface (the
// query parameter "id"). Operations add progress shares and ask whether they were cancelled;
// the interface polls /progress/:id and may call /cancel/:id. Records expire an hour after
// their last update (the once-a-minute maintenance job calls Cleanup).
//
//   task::StartProgress(id, 10);
//   ... read inputs ...
//   task::ThrowIfCanceled(id);     // answers 500 "request canceled" at the HTTP boundary
//   task::Progress(id, 50);
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace stiltwork::task {

struct Task {
    std::string ID;
    bool Cancel = false;       // a cancellation marker, not a progress record
    std::int64_t Created = 0;  // Unix seconds
    std::int64_t TTL = 0;      // Unix seconds after which the record is stale
    float Current = 0;
    float End = 0;
    std::string Cleanup;  // removed with everything below it when the record expires
    std::int64_t ReadByte = 0;
    std::int64_t EndByte = 0;
    int Progress = 0;  // percent
};

// The error of an operation whose task was cancelled.
class Canceled : public Error {
public:
    Canceled() : Error("request canceled") {}
};

inline constexpr std::int64_t kLifetime = 3600;

// One list of task records guarded by its own reader-writer lock. The clock (Unix seconds) is
// injected so expiry can be checked without waiting an hour.
class TaskList {
public:
    using Clock = std::function<std::int64_t()>;
    TaskList();
    explicit TaskList(Clock clock);

    Task Insert(Task task);
    void Cancel(std::string_view id);
    bool IsCanceled(std::string_view id) const;
    std::optional<Task> Find(std::string_view id) const;
    int Progress(std::string_view id, int delta);
    int StartProgress(std::string_view id, int value);
    std::pair<int, std::string> DetailedProgress(std::string_view id, int delta);
    void Cleanup();

    // Changes the progress record of id in place (creating it when missing); for operations
    // that transfer bytes (ReadByte, EndByte) or carry their own units.
    void Update(std::string_view id, const std::function<void(Task&)>& change);

    std::vector<Task> Snapshot() const;

private:
    Task* FindLocked(std::string_view id);
    std::pair<Task*, bool> FindOrInsertLocked(std::string_view id, int initial);

    Clock now_;
    mutable std::shared_mutex lock_;
    std::vector<Task> tasks_;
};

// The process-wide list and its operations.
TaskList& Tasks();

Task Insert(Task task);
void Cancel(std::string_view id);
bool IsCanceled(std::string_view id);
std::optional<Task> Find(std::string_view id);
int Progress(std::string_view id, int delta);
int StartProgress(std::string_view id, int value);
std::pair<int, std::string> DetailedProgress(std::string_view id, int delta);
void Cleanup();

// Throws Canceled when the task was cancelled.
void ThrowIfCanceled(std::string_view id);

}  // namespace stiltwork::task
