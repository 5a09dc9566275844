#pragma once
// A long operation (slicing, repair, split, orientation, the health check, hollowing, drilling,
// the check for cups, supports, packing, conversion, sending to a printer) as one object with
// four parts, each with one owner and one rule:
//
// - settings: whatever the operation was started with; the operation keeps them and does not
//   change them once its workers run (the job object does not hold them);
// - control: cancel, pause, kill. Written by anyone (routes, the command line), read by the
//   operation's workers between steps. A cancellation through the task list (/cancel/:id, the
//   job's task id) counts as well;
// - progress: the fraction of the whole done, 0 to 1, that only rises. Written by the
//   operation's workers, either as steps done out of a total (SetTotal, Raise) or through a
//   Progress view (below) that maps an operation's own 0 to 1 into the part of the whole its
//   caller gave it; read by the progress routes at any time (as a percentage);
// - outcome: running, then exactly once done, failed (the first error, kept, with its code:
//   core/error.hpp) or cancelled, with the faulty items (layers, for slicing) and their
//   reasons. The operation records, Finish ends; the routes read.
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
//
// An operation that is one step of a larger one takes a Progress view instead of the job:
//
//   void Repair(Mesh& m, jobs::Progress work) {       // its own 0..1
//       Scan(m, work.Part(0.3));                      // the first 30 % of it
//       for (...) { work.Check(); ...; }              // throws Canceled once cancelled
//       Fill(m, work.Part(0.7));                      // the next 70 %
//   }
//   Repair(mesh, jobs::Progress(*job).Part(0.8));     // the caller's first 80 %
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

#include "core/error.hpp"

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
    int Percent = 0;      // only rises: Fraction in whole percent
    double Fraction = 0;  // only rises, 0 to 1
    std::string Error;
    // The outcome's code: "canceled" once cancelled, the error's code once failed (core/error.hpp),
    // else empty.
    std::string Code;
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
    // Raises the fraction of the whole done to at least fraction (0 to 1).
    void Reach(double fraction);
    // Facts the operation learns while it runs and the routes show (for slicing: the planned
    // layer count and heights), replaced as a whole per key.
    void SetDetail(const std::string& key, nlohmann::json value);

    // ---- outcome
    // Records an error; the first one is kept and ends the job as failed.
    void Fail(std::string error, ErrorCode code = ErrorCode::Internal);
    // Records how an exception ended the work: a Canceled cancels the job, any other error
    // fails it with its text and code.
    void FailWith(const std::exception& e);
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

    // ---- watching an operation from inside (the command line's progress lines, tests): onRise
    // gets the whole's fraction each time it rises, onCheck is called each time the operation
    // asks whether to stop, before the answer (so it may Cancel the job at a chosen point). Both
    // run on the operation's threads, outside the job's lock; set them before the work starts.
    void Watch(std::function<void(double)> onRise, std::function<void()> onCheck = {});

  private:
    // Stopping without calling the watcher (the job's own waits and its end).
    bool StopRequested() const;

    const std::string id_;
    const std::string kind_;
    const std::chrono::steady_clock::time_point started_;

    mutable std::atomic<bool> cancel_{false};  // also set once the task list is seen cancelled
    std::function<void(double)> onRise_;
    std::function<void()> onCheck_;

    mutable std::mutex mu_;  // guards everything below
    mutable std::condition_variable changed_;
    bool paused_ = false;
    int done_ = 0;
    int total_ = 0;
    double fraction_ = 0;
    State state_ = State::Running;
    std::string error_;
    ErrorCode code_ = ErrorCode::Internal;
    std::vector<Fault> faults_;
    nlohmann::json details_ = nlohmann::json::object();
    std::chrono::steady_clock::time_point ended_{};
};

// A view of a job for one operation: its own progress from 0 to 1 mapped into the range of the
// whole its caller gave it, and its stop. Copies are cheap and see the same job; Set, Stopping
// and Check may be called from any thread, Part only from the thread that hands out the parts.
// A view without a job (the default: the command line, tests) reports nowhere and never stops.
class Progress {
  public:
    Progress() = default;
    explicit Progress(Job& job) : job_(&job) {}

    // This range's own fraction done (0 to 1): the job's whole reaches the matching point of the
    // range, and never falls.
    void Set(double fraction) const;
    // The next share (a fraction of this range, 0 to 1) of this range, starting where the part
    // handed out before it ended; this range counts as done up to that start.
    Progress Part(double share);
    bool Stopping() const { return job_ != nullptr && job_->Stopping(); }
    // Throws Canceled when the operation is to stop.
    void Check() const {
        if (Stopping()) throw Canceled();
    }

  private:
    Progress(Job* job, double from, double to) : job_(job), from_(from), to_(to) {}

    Job* job_ = nullptr;
    double from_ = 0, to_ = 1;  // of the whole
    double handed_ = 0;         // of this range, given to parts so far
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
