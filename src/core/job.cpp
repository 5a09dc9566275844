/*
 * Tracks long-running work from start to outcome. Start lists a Job in a process-wide registry,
 * RunHere or RunInBackground runs the work and settles its final state, and other threads find the
 * job there to read, wait for or cancel it. Cancelling only raises a flag that the work has to
 * poll; the task list can raise it too. The registry and each job have separate locks, and the
 * registry's is taken first where both are held.
 */
#include "core/job.hpp"

#include <malloc.h>

#include <atomic>

#include "core/log.hpp"
#include "core/task.hpp"

#include <algorithm>
#include <deque>
#include <thread>

namespace stiltwork::jobs {

namespace {

// Start trims ended jobs to this number; running ones do not count and are not dropped.
constexpr size_t kKeptEnded = 64;

struct Registry {
    std::mutex mu;
    std::deque<std::shared_ptr<Job>> jobs;  // oldest first
};

Registry& Jobs() {
    static Registry registry;
    return registry;
}

}  // namespace

std::string_view Name(State s) {
    switch (s) {
        case State::Running: return "running";
        case State::Done: return "done";
        case State::Failed: return "failed";
        case State::Cancelled: return "cancelled";
    }
    return "running";
}

Job::Job(std::string id, std::string kind)
    : id_(std::move(id)), kind_(std::move(kind)), started_(std::chrono::steady_clock::now()) {}

void Job::Cancel() {
    cancel_ = true;
    changed_.notify_all();
}

void Job::Pause() {
    std::lock_guard g(mu_);
    paused_ = true;
}

void Job::Resume() {
    {
        std::lock_guard g(mu_);
        paused_ = false;
    }
    changed_.notify_all();
}

// Returns only after waiting for the work to notice the request, so the job's own work must not
// call it: it would wait for itself.
void Job::Kill() {
    Cancel();
    Wait();
}

// The poll for the work itself, running the onCheck_ hook each time. Finish and WaitWhilePaused
// use StopRequested instead, as they hold mu_ and a hook that reads the job would lock it again.
bool Job::Stopping() const {
    if (onCheck_) onCheck_();
    return StopRequested();
}

bool Job::StopRequested() const {
    if (cancel_) return true;
    // The task list logs every positive answer: ask it until it says yes once.
    if (!task::IsCanceled(id_)) return false;
    cancel_ = true;
    return true;
}

void Job::WaitWhilePaused() const {
    std::unique_lock g(mu_);
    // The task list's cancellation does not notify: look again every 200 ms.
    while (paused_ && !StopRequested()) changed_.wait_for(g, std::chrono::milliseconds(200));
}

void Job::SetTotal(int total) {
    std::lock_guard g(mu_);
    total_ = std::max(0, total);
}

// Progress only moves forward: with a total of 200, Raise(50) gives 0.25, a later Raise(30)
// changes nothing and Raise(250) is capped at 1. Without a total the count is kept but the
// fraction stays.
void Job::Raise(int done) {
    double rose = 0;
    {
        std::lock_guard g(mu_);
        done_ = std::max(done_, done);
        if (total_ > 0 && double(done_) / double(total_) > fraction_)
            rose = fraction_ = std::min(1.0, double(done_) / double(total_));
    }
    // Called after mu_ is released, so the hook may read this job.
    if (rose > 0 && onRise_) onRise_(rose);
}

// Shares fraction_ with Raise, and the larger value wins whichever of the two reported it.
void Job::Reach(double fraction) {
    if (!(fraction > 0)) return;  // NaN as well
    double rose = 0;
    {
        std::lock_guard g(mu_);
        if (fraction > fraction_) rose = fraction_ = std::min(1.0, fraction);
    }
    if (rose > 0 && onRise_) onRise_(rose);
}

// The hooks are stored and read without mu_, so set them before the work starts on another thread.
void Job::Watch(std::function<void(double)> onRise, std::function<void()> onCheck) {
    onRise_ = std::move(onRise);
    onCheck_ = std::move(onCheck);
}

void Job::SetDetail(const std::string& key, nlohmann::json value) {
    std::lock_guard g(mu_);
    details_[key] = std::move(value);
}

// The first error wins. A cancellation code becomes a cancel request, so the job does not end as
// failed, and an empty text is replaced because an empty error_ means no failure.
void Job::Fail(std::string error, ErrorCode code) {
    if (code == ErrorCode::Canceled) return Cancel();
    std::lock_guard g(mu_);
    if (!error_.empty()) return;
    error_ = error.empty() ? "failed" : std::move(error);
    code_ = code;
}

void Job::FailWith(const std::exception& e) { Fail(e.what(), CodeOf(e)); }

void Job::AddFault(int item, std::string reason) {
    std::lock_guard g(mu_);
    // Keeps faults sorted by item, equal items in order of arrival: adding 2 to 2, 5 puts it after
    // the first 2.
    auto at = std::upper_bound(faults_.begin(), faults_.end(), item, [](int i, const Fault& f) { return i < f.Item; });
    faults_.insert(at, Fault{item, std::move(reason)});
}

std::vector<Fault> Job::Faults() const {
    std::lock_guard g(mu_);
    return faults_;
}

bool Job::HasFailed() const {
    std::lock_guard g(mu_);
    return !error_.empty();
}

void Job::Finish() {
    if (Ended()) return;
    // The id's previews live an hour from the job's end. Renewed before the end shows: whoever
    // waits for it may go on to end the process, and the task list with it.
    task::Touch(id_);
    {
        std::lock_guard g(mu_);
        // Checked again under the lock, since another thread may have finished the job after the
        // first look.
        if (state_ != State::Running) return;
        // An error outranks a cancellation, and a cancellation outranks success even if the work
        // ran to its end.
        state_ = !error_.empty() ? State::Failed : StopRequested() ? State::Cancelled : State::Done;
        if (state_ == State::Done) fraction_ = 1;
        ended_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

bool Job::Ended() const {
    std::lock_guard g(mu_);
    return state_ != State::Running;
}

// On a timeout the answer is still Running.
State Job::Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock g(mu_);
    changed_.wait_for(g, timeout, [&] { return state_ != State::Running; });
    return state_;
}

Snapshot Job::Read() const {
    Snapshot s;
    s.ID = id_;
    s.Kind = kind_;
    std::lock_guard g(mu_);
    s.state = state_;
    s.Paused = paused_;
    s.Done = done_;
    s.Total = total_;
    // Floored, so that 100 means done; a fraction a rounding error short of 1 is done as well.
    s.Fraction = fraction_;
    // In doubles 0.29 * 100 falls just short of 29; the added 1e-9 lifts it over, while 0.999
    // still gives 99.
    s.Percent = std::min(100, int(fraction_ * 100 + 1e-9));
    s.Error = error_;
    if (state_ == State::Failed) s.Code = CodeName(code_);
    if (state_ == State::Cancelled) s.Code = CodeName(ErrorCode::Canceled);
    s.Faults = faults_;
    s.Details = details_;
    const auto end = state_ == State::Running ? std::chrono::steady_clock::now() : ended_;
    s.Seconds = std::chrono::duration<double>(end - started_).count();
    return s;
}

std::shared_ptr<Job> Start(std::string id, std::string kind) {
    auto job = std::make_shared<Job>(std::move(id), std::move(kind));
    task::Touch(job->ID());  // the id's previews and cancel live on from here
    Registry& r = Jobs();
    // Ended locks each job while the registry is locked, so code holding a job's lock must not
    // call in here.
    std::lock_guard g(r.mu);
    // A running job with the same id stays listed; Find searches from the newest and returns the
    // new one.
    std::erase_if(r.jobs, [&](const auto& j) { return j->ID() == job->ID() && j->Ended(); });
    r.jobs.push_back(job);
    size_t ended = size_t(std::count_if(r.jobs.begin(), r.jobs.end(), [](const auto& j) { return j->Ended(); }));
    // Drops the oldest ended jobs first: with 70 ended, six go. Whoever still holds a pointer to
    // one keeps it alive.
    for (auto it = r.jobs.begin(); ended > kKeptEnded && it != r.jobs.end();) {
        if ((*it)->Ended()) {
            it = r.jobs.erase(it);
            --ended;
        } else {
            ++it;
        }
    }
    return job;
}

std::shared_ptr<Job> Find(std::string_view id) {
    Registry& r = Jobs();
    std::lock_guard g(r.mu);
    for (auto it = r.jobs.rbegin(); it != r.jobs.rend(); ++it)
        if ((*it)->ID() == id) return *it;
    return nullptr;
}

std::shared_ptr<Job> Latest(std::string_view kind) {
    Registry& r = Jobs();
    std::lock_guard g(r.mu);
    for (auto it = r.jobs.rbegin(); it != r.jobs.rend(); ++it)
        if ((*it)->Kind() == kind) return *it;
    return nullptr;
}

void RunHere(Job& job, const std::function<void(Job&)>& work) {
    try {
        // Must precede the std::exception handler, which would otherwise catch Canceled and log it
        // as a failure.
        work(job);
    } catch (const Canceled&) {
        job.Cancel();
    } catch (const std::exception& e) {
        log::Add("Job", log::Error, job.Kind(), job.ID(), "failed", e.what());
        job.FailWith(e);
    } catch (...) {
        job.Fail("unknown error");
    }
    // Reached after every outcome above; without it, waiters would go on seeing a running job.
    job.Finish();
}

void Progress::Set(double fraction) const {
    if (job_ == nullptr || !(fraction > 0)) return;
    // Maps the part's own 0 to 1 onto its slice of the job: from 0.2 to 0.6, Set(0.5) reaches 0.4.
    job_->Reach(from_ + std::min(1.0, fraction) * (to_ - from_));
}

// Hands out consecutive slices: on a fresh 0-to-1 progress, Part(0.3) covers 0 to 0.3 and a
// following Part(0.5) covers 0.3 to 0.8. Asking for the next slice reports the earlier ones as
// complete, and shares beyond the remainder are cut off.
Progress Progress::Part(double share) {
    const double start = handed_;
    handed_ = std::min(1.0, handed_ + std::clamp(share, 0.0, 1.0));
    Set(start);
    const double width = to_ - from_;
    return Progress(job_, from_ + start * width, from_ + handed_ * width);
}

void ReturnFreedMemory() { malloc_trim(0); }

namespace {
std::atomic<int> heavyWork{0};
}  // namespace

HeavyWork::HeavyWork() { heavyWork.fetch_add(1); }

HeavyWork::~HeavyWork() {
    // fetch_sub answers the count before subtracting, so 1 means this was the last heavy work.
    if (heavyWork.fetch_sub(1) == 1) ReturnFreedMemory();
}

void RunInBackground(std::shared_ptr<Job> job, std::function<void(Job&)> work) {
    std::thread([job = std::move(job), work = std::move(work)]() mutable {
        {
            HeavyWork heavy;
            // The job already shows as ended when this returns, so a waiter may go on before the
            // captures below are released.
            RunHere(*job, work);
            // What the work captured (a mesh, say) goes before the memory is handed back.
            work = nullptr;
        }
        // Trims even while other heavy work is counted, when the destructor above does not.
        ReturnFreedMemory();
    }).detach();
}

}  // namespace stiltwork::jobs
