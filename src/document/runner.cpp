#include "document/runner.hpp"

#include <algorithm>
#include <atomic>

#include "core/task.hpp"

namespace stiltwork::document {

namespace {

// The step before s in a model's order (Original before Repair).
Step Before(Step s) { return Step(int(s) - 1); }

bool Kept(const StepKeys& keys, Step s) { return s == Step::Original || Results().Has(keys[s]); }

}  // namespace

Runner::Runner(std::string doc, const Contents& contents, jobs::Job* job)
    : doc_(std::move(doc)), contents_(contents), job_(job), grid_(contents.Grid()) {}

int Runner::Missing(const StepKeys& keys, Step step) const {
    int missing = 0;
    for (Step s = step; s != Step::Original; s = Before(s)) {
        if (Results().Has(keys[s])) break;
        if (keys.Active(s) && !(s == Step::Tree && keys.Active(Step::Points))) ++missing;
    }
    return missing;
}

meshops::Control Runner::StepControl() {
    meshops::Control c;
    if (!job_) return c;
    jobs::Job* job = job_;
    const int base = stepsDone_;
    // Operations may report from their workers.
    auto share = std::make_shared<std::atomic<int>>(0);
    c.progress = [job, base, share](int percent) {
        const int now = std::min(99, share->fetch_add(percent) + percent);
        job->Raise(base + now);
        task::StartProgress(job->ID(), job->Read().Percent);
    };
    c.checkpoint = [job] {
        if (job->Stopping()) throw task::Canceled();
    };
    return c;
}

ResultPtr Runner::RunModel(const Model& m, Step step) {
    const StepKeys keys = KeysOf(m, grid_);
    // Walk back to the newest kept result (the stored mesh at the latest).
    Step from = step;
    ResultPtr have;
    while (from != Step::Original) {
        if ((have = Results().Find(keys[from], doc_))) break;
        from = Before(from);
    }
    if (!have) {
        if (!(have = Results().Find(keys[Step::Original], doc_))) {
            have = std::make_shared<const StepResult>(LoadOriginal(m));
            Results().Put(keys[Step::Original], doc_, have);
        }
    }
    for (Step s = Step(int(from) + 1); int(s) <= int(step); s = Step(int(s) + 1)) {
        if (!keys.Active(s) || keys[s] == keys[Before(s)]) continue;  // hands its input over
        if (job_ && job_->Stopping()) throw task::Canceled();
        try {
            have = std::make_shared<const StepResult>(RunModelStep(s, *have, m, grid_, StepControl()));
        } catch (const task::Canceled&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            Results().PutFailure(keys[s], e.what());
            throw;
        }
        if (job_ && job_->Stopping()) throw task::Canceled();
        Results().Put(keys[s], doc_, have);
        ++computed_;
        stepsDone_ += 100;
        if (job_) {
            job_->Raise(stepsDone_);
            task::StartProgress(job_->ID(), job_->Read().Percent);
        }
    }
    return have;
}

ResultPtr Runner::Run(const std::string& model, Step step) {
    const Model* m = contents_.Find(model);
    if (!m) throw BadInput(fmt::format("no model {} in the document", model));
    if (job_) job_->SetTotal(std::max(1, Missing(KeysOf(*m, grid_), step)) * 100);
    return RunModel(*m, step);
}

std::vector<ResultPtr> Runner::RunAll() {
    int missing = 0;
    for (const Model& m : contents_.models) missing += Missing(KeysOf(m, grid_), Step::Baseplate);
    if (job_) job_->SetTotal(std::max(1, missing) * 100);
    std::vector<ResultPtr> out;
    for (const Model& m : contents_.models) out.push_back(RunModel(m, Step::Baseplate));
    return out;
}

std::vector<std::pair<Step, StepState>> StatesOf(const Model& model, const CheckGrid& grid) {
    const StepKeys keys = KeysOf(model, grid);
    std::vector<std::pair<Step, StepState>> out;
    StepState last = StepState::Done;  // the stored mesh is always at hand
    for (Step s : kModelSteps) {
        StepState state;
        if (!keys.Active(s) || keys[s] == keys[Before(s)]) state = last;
        else if (Kept(keys, s)) state = StepState::Done;
        else if (Results().Failure(keys[s])) state = StepState::Failed;
        else state = StepState::Stale;
        // A step after a failed one cannot be done: it reads stale until its input is there.
        if (last == StepState::Failed && state != StepState::Done) state = StepState::Stale;
        out.emplace_back(s, state);
        last = state;
    }
    return out;
}

}  // namespace stiltwork::document
