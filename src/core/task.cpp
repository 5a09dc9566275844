/*
 * Keeps progress records and cancellation markers in one vector, told apart by the Cancel flag, so
 * an id can have both at once. The progress calls hold the exclusive lock and go through
 * FindOrInsertLocked, which also renews the expiry; plain lookups share the lock. Cleanup drops
 * expired records, and the free functions at the end forward to one process-wide list.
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
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TaskList::TaskList() : TaskList(UnixNow) {}

TaskList::TaskList(Clock clock) : now_(std::move(clock)) {}

Task TaskList::Insert(Task task) {
    // Only Created is filled in here. A record whose TTL is left at 0 counts as expired at the
    // next Cleanup.
    task.Created = now_();
    std::unique_lock g(lock_);
    tasks_.push_back(task);
    return task;
}

void TaskList::Cancel(std::string_view id) {
    Task marker;
    marker.ID = id;
    marker.Cancel = true;
    // The id stays cancelled until Cleanup removes this marker, even for a new operation that
    // reuses the id.
    marker.TTL = now_() + kLifetime;
    Insert(std::move(marker));
}

bool TaskList::IsCanceled(std::string_view id) const {
    if (id.empty()) return false;
    bool canceled;
    {
        // The inner scope releases the lock before logging, so a slow log write does not hold up
        // progress updates.
        std::shared_lock g(lock_);
        canceled = std::any_of(tasks_.begin(), tasks_.end(),
                               [&](const Task& t) { return t.Cancel && t.ID == id; });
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

// The pointer is good only while the caller holds the lock and nothing is added to or removed from
// the vector.
Task* TaskList::FindLocked(std::string_view id) {
    for (auto& t : tasks_) {
        if (!t.Cancel && t.ID == id) return &t;
    }
    return nullptr;
}

// The progress record of id, or a new one holding `initial`; the flag tells which.
std::pair<Task*, bool> TaskList::FindOrInsertLocked(std::string_view id, int initial) {
    auto now = now_();
    if (Task* t = FindLocked(id)) {
        t->TTL = now + kLifetime;
        return {t, false};
    }
    Task t;
    t.ID = id;
    t.Created = now;
    t.TTL = now + kLifetime;
    t.Progress = initial;
    tasks_.push_back(std::move(t));
    // Taken after the push, since growing the vector may have moved the records.
    return {&tasks_.back(), true};
}

int TaskList::Progress(std::string_view id, int delta) {
    std::unique_lock g(lock_);
    auto [t, created] = FindOrInsertLocked(id, delta);
    // A new record already holds delta, so adding it again would count it twice. An existing one
    // at 80 with delta 30 stops at 100.
    if (!created) t->Progress = std::min(t->Progress + delta, 100);
    return t->Progress;
}

int TaskList::StartProgress(std::string_view id, int value) {
    std::unique_lock g(lock_);
    auto [t, created] = FindOrInsertLocked(id, value);
    if (!created) t->Progress = std::min(value, 100);
    return t->Progress;
}

std::pair<int, std::string> TaskList::DetailedProgress(std::string_view id, int delta) {
    std::unique_lock g(lock_);
    auto [t, created] = FindOrInsertLocked(id, delta);
    if (created) return {t->Progress, ""};
    t->Progress = std::min(t->Progress + delta, 100);
    std::string rate;
    auto now = now_();
    // Skipped within the second of creation, which would divide by zero. 10485760 bytes after 5
    // seconds give "2.00 MB/s".
    if (t->ReadByte != 0 && now != t->Created) {
        double seconds = static_cast<double>(now - t->Created);
        rate = fmt::format("{:.2f} MB/s", static_cast<double>(t->ReadByte) / seconds / 1024 / 1024);
    }
    return {t->Progress, rate};
}

void TaskList::Update(std::string_view id, const std::function<void(Task&)>& change) {
    std::unique_lock g(lock_);
    // The callback runs under the exclusive lock, which is not recursive, so it must not call back
    // into this list.
    change(*FindOrInsertLocked(id, 0).first);
}

void TaskList::Cleanup() {
    auto now = now_();
    std::unique_lock g(lock_);
    // Going from the back means the record swapped into slot i has already been checked, so one
    // pass is enough.
    for (size_t i = tasks_.size(); i-- > 0;) {
        if (tasks_[i].TTL >= now) continue;
        if (!tasks_[i].Cleanup.empty()) {
            std::error_code ec;
            // The error code keeps a failed removal from throwing; the record is dropped either
            // way.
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
void Cancel(std::string_view id) { Tasks().Cancel(id); }
bool IsCanceled(std::string_view id) { return Tasks().IsCanceled(id); }
std::optional<Task> Find(std::string_view id) { return Tasks().Find(id); }
int Progress(std::string_view id, int delta) { return Tasks().Progress(id, delta); }
int StartProgress(std::string_view id, int value) { return Tasks().StartProgress(id, value); }
std::pair<int, std::string> DetailedProgress(std::string_view id, int delta) {
    return Tasks().DetailedProgress(id, delta);
}
void Cleanup() { Tasks().Cleanup(); }

void ThrowIfCanceled(std::string_view id) {
    if (IsCanceled(id)) throw Canceled();
}

}  // namespace stiltwork::task
