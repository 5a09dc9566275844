/*
 * Keeps use records and cancellation markers in one vector, told apart by the Cancel flag, so one
 * id can have both. Touch adds or extends a use record, Cancel appends a marker, and Cleanup drops
 * what has expired. Lookups share the lock, while changes take it exclusively.
 */
#include "core/task.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "core/log.hpp"

namespace stiltwork::task {

namespace {

std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TaskList::TaskList() : TaskList(UnixNow) {}

TaskList::TaskList(Clock clock) : now_(std::move(clock)) {}

Task TaskList::Insert(Task task) {
    task.Created = now_();
    std::unique_lock g(lock_);
    tasks_.push_back(task);
    return task;
}

// The marker is appended even when the id is unknown or already cancelled; Touch neither extends
// nor clears it.
void TaskList::Cancel(std::string_view id) {
    Task marker;
    marker.ID = id;
    marker.Cancel = true;
    marker.TTL = now_() + kLifetime;
    Insert(std::move(marker));
}

bool TaskList::IsCanceled(std::string_view id) const {
    if (id.empty()) return false;
    bool canceled;
    {
        // The lock ends with this block, so logging does not hold up writers.
        std::shared_lock g(lock_);
        canceled = std::any_of(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.Cancel && t.ID == id; });
    }
    if (canceled) log::Add("Task", log::Warning, "Task canceled", id);
    return canceled;
}

std::optional<Task> TaskList::Find(std::string_view id) const {
    std::shared_lock g(lock_);
    for (const auto& t : tasks_) {
        if (!t.Cancel && t.ID == id) return t;
    }
    return std::nullopt;
}

// The caller must hold lock_ and drop the pointer before the vector grows or shrinks, which can
// move records.
Task* TaskList::FindLocked(std::string_view id) {
    for (auto& t : tasks_) {
        if (!t.Cancel && t.ID == id) return &t;
    }
    return nullptr;
}

void TaskList::Touch(std::string_view id) {
    if (id.empty()) return;
    const auto now = now_();
    // Search and append share one exclusive lock, so two calls cannot both miss the id and add it
    // twice.
    std::unique_lock g(lock_);
    if (Task* t = FindLocked(id)) {
        t->TTL = now + kLifetime;
        return;
    }
    Task t;
    t.ID = id;
    t.Created = now;
    t.TTL = now + kLifetime;
    tasks_.push_back(std::move(t));
}

void TaskList::Cleanup() {
    auto now = now_();
    std::unique_lock g(lock_);
    // Going backwards, the last record moved into slot i has already been checked and kept.
    for (size_t i = tasks_.size(); i-- > 0;) {
        // A record lasts through its TTL second: touched at 1000 it gets 4600 and can go from
        // 4601.
        if (tasks_[i].TTL >= now) continue;
        if (!tasks_[i].Cleanup.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(tasks_[i].Cleanup, ec);
        }
        // Swap with the last record: order is not kept, removal stays cheap.
        tasks_[i] = std::move(tasks_.back());
        tasks_.pop_back();
    }
}

std::vector<Task> TaskList::Snapshot() const {
    std::shared_lock g(lock_);
    return tasks_;
}

TaskList& Tasks() {
    static TaskList list;
    return list;
}

Task Insert(Task task) { return Tasks().Insert(std::move(task)); }
void Touch(std::string_view id) { Tasks().Touch(id); }
void Cancel(std::string_view id) { Tasks().Cancel(id); }
bool IsCanceled(std::string_view id) { return Tasks().IsCanceled(id); }
std::optional<Task> Find(std::string_view id) { return Tasks().Find(id); }
void Cleanup() { Tasks().Cleanup(); }

}  // namespace stiltwork::task
