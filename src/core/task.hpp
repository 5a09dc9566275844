#pragma once
// Task ids: the id the interface chooses for one long operation (the query parameter "id"),
// under which the operation's job runs (core/job.hpp) and its preview pictures are kept. The
// task list remembers each id for an hour after it was last used (the once-a-minute maintenance
// job calls Cleanup), and every id cancelled through /cancel/:id: a cancel that arrives before
// its request, or between the steps of a multi-request operation, still stops it. Progress and
// outcome live in the job, not here.
//
//   task::Cancel(id);              // /cancel/:id
//   task::IsCanceled(id);          // what a job under id asks (jobs::Job::Stopping)
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace stiltwork::task {

struct Task {
    std::string ID;
    bool Cancel = false;       // a cancellation marker, not a record of use
    std::int64_t Created = 0;  // Unix seconds
    std::int64_t TTL = 0;      // Unix seconds after which the record is stale
    std::string Cleanup;       // removed with everything below it when the record expires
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
    // Records that id is in use (creating its record when missing): it lives another hour.
    void Touch(std::string_view id);
    void Cancel(std::string_view id);
    bool IsCanceled(std::string_view id) const;
    std::optional<Task> Find(std::string_view id) const;
    void Cleanup();

    std::vector<Task> Snapshot() const;

  private:
    Task* FindLocked(std::string_view id);

    Clock now_;
    mutable std::shared_mutex lock_;
    std::vector<Task> tasks_;
};

// The process-wide list and its operations.
TaskList& Tasks();

Task Insert(Task task);
void Touch(std::string_view id);
void Cancel(std::string_view id);
bool IsCanceled(std::string_view id);
std::optional<Task> Find(std::string_view id);
void Cleanup();

}  // namespace stiltwork::task
