#pragma once
// A long operation (slicing; repair, hollowing, supports and packing as they come) as one
// object with four parts, each with one owner and one rule:
//
// - settings: whatever the operation was started with; the operation keeps them and does not
//   change them once its workers run (the job object does not hold them);
// - control: cancel, pause, kill. Written by anyone (routes, the command line), read by the
//   operation's workers between steps. A cancellation through the task list (/cancel/:id, the
//   job's task id) counts as well;
// - progress: steps done out of a total. Written by the operation's workers; it only rises;
//   read by the progress routes at any time;
// - outcome: running, then exactly once done, failed (the first error, kept) or cancelled,
//   with the faulty items (layers, for slicing) and their reasons. The operation records,
//   Finish ends; the routes read.
//
// Every field is read and written through the methods below, which take the job's own lock or
// use atomics; no route reads a field a worker writes in any other way.
//
//   auto job = jobs::Start("abc", "slice");           // registered under its task id
//   jobs::RunInBackground(job, [](jobs::Job& j) {      // an exception fails the job
//       j.SetTotal(n);
//       for (...) { if (j.Stopping()) return; j.WaitWhilePaused(); ...; j.Raise(i); }
//   });
//   jobs::Find("abc")->Read().state                   // what the routes answer
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace stiltwork::jobs {

enum class State : std::uint8_t {
    Running,    // started, not ended
    Done,       // ended with every step done
    Failed,     // ended by an error (the first one is kept)
    Cancelled,  // ended early because it was cancelled or killed
};
// "running", "done", "failed", "cancelled": the names the progress routes answer.
std::string_view Name(State s);

// An item the operation could not do right (for slicing: a layer and why).
struct Fault {
    int Item = 0;
    std::string Reason;
};

// What the routes answer about a job, read under its lock in one go.
struct Snapshot {
    std::string ID;
    std::string Kind;
    State state = State::Running;
    bool Paused = false;
    int Done = 0;
    int Total = 0;
    int Percent = 0;  // only rises
    std::string Error;
    std::vector<Fault> Faults;
    nlohmann::json Details = nlohmann::json::object();
    double Seconds = 0;  // from start to end (or to now while running)
};

class Job {
public:
    Job(std::string id, std::string kind);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const std::string& ID() const { return id_; }
    const std::string& Kind() const { return kind_; }

    // ---- control
    void Cancel();
    void Pause();
    void Resume();
    // Cancels and waits until the operation has ended.
    void Kill();
    // Whether the operation should stop: cancelled or killed here, or its task id cancelled
    // through the task list.
    bool Stopping() const;
    // Blocks while paused; returns at once when stopping.
    void WaitWhilePaused() const;

    // ---- progress
    // The number of steps; the percentage never falls, even when the total grows.
    void SetTotal(int total);
    // Raises the steps done to at least done.
    void Raise(int done);
    // Facts the operation learns while it runs and the routes show (for slicing: the planned
    // layer count and heights), replaced as a whole per key.
    void SetDetail(const std::string& key, nlohmann::json value);

    // ---- outcome
    // Records an error; the first one is kept and ends the job as failed.
    void Fail(std::string error);
    // Records a faulty item with its reason (kept in item order).
    void AddFault(int item, std::string reason);
    std::vector<Fault> Faults() const;
    bool HasFailed() const;
    // Ends the job: failed when an error was recorded, cancelled when it was asked to stop,
    // else done. Only the first call counts.
    void Finish();
    bool Ended() const;
    // Blocks until the job has ended, or the time is up; the state then.
    State Wait(std::chrono::milliseconds timeout = std::chrono::hours(24)) const;

    Snapshot Read() const;

private:
    const std::string id_;
    const std::string kind_;
    const std::chrono::steady_clock::time_point started_;

    mutable std::atomic<bool> cancel_{false};  // also set once the task list is seen cancelled

    mutable std::mutex mu_;  // guards everything below
    mutable std::condition_variable changed_;
    bool paused_ = false;
    int done_ = 0;
    int total_ = 0;
    int percent_ = 0;
    State state_ = State::Running;
    std::string error_;
    std::vector<Fault> faults_;
    nlohmann::json details_ = nlohmann::json::object();
    std::chrono::steady_clock::time_point ended_{};
};

// The jobs of this process by task id: the latest job of an id replaces an earlier one. Ended
// jobs stay readable until 64 newer jobs have been started (their outcome is what the routes
// report after the end); running jobs always stay.
std::shared_ptr<Job> Start(std::string id, std::string kind);
std::shared_ptr<Job> Find(std::string_view id);
// The most recently started job of a kind, if any.
std::shared_ptr<Job> Latest(std::string_view kind);

// Runs work on a thread of its own; an exception fails the job with its text. The job ends when
// work returns; the thread then hands the memory the job freed back to the system.
void RunInBackground(std::shared_ptr<Job> job, std::function<void(Job&)> work);
// The same on the calling thread.
void RunHere(Job& job, const std::function<void(Job&)>& work);
// Hands the allocator's free memory back to the system. The server lives on from job to job:
// a mesh or a layer image a job frees stays with the allocator, scattered between smaller
// blocks still in use, and the next job's peak came on top of it (a 2 000 000-facet model
// sliced three times through the route: 106, 172 and 185 MB).
void ReturnFreedMemory();

// Marks work on a model or a plate (a request that brought one, a background job) for as long
// as it lives. When the last such work ends, the memory freed meanwhile goes back to the system:
// work that ends while other work still runs frees memory the allocator keeps, and under a
// steady load none of it would ever be returned (eight clients for two minutes left 470 MB
// resident where 235 MB were in use).
class HeavyWork {
public:
    HeavyWork();
    ~HeavyWork();
    HeavyWork(const HeavyWork&) = delete;
    HeavyWork& operator=(const HeavyWork&) = delete;
};

}  // namespace stiltwork::jobs
