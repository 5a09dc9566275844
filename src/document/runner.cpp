#include "document/runner.hpp"

#include <algorithm>

namespace stiltwork::document {

namespace {

// The step before s in a model's order (Original before Repair).
Step Before(Step s) { return Step(int(s) - 1); }

bool Kept(const StepKeys& keys, Step s) { return s == Step::Original || Results().Has(keys[s]); }

}  // namespace

Runner::Runner(std::string doc, const Contents& contents, jobs::Progress work)
    : doc_(std::move(doc)), contents_(contents), work_(work), grid_(contents.Grid()) {}

int Runner::Missing(const StepKeys& keys, Step step) const {
    int missing = 0;
    for (Step s = step; s != Step::Original; s = Before(s)) {
        if (Results().Has(keys[s])) break;
        if (keys.Active(s) && !(s == Step::Tree && keys.Active(Step::Points))) ++missing;
    }
    return missing;
}

jobs::Progress Runner::StepWork() {
    // The whole run is steps_ equal parts; this step is the part after the ones done.
    jobs::Progress whole = work_;
    whole.Part(double(stepsDone_) / steps_);
    return whole.Part(1.0 / steps_);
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
        work_.Check();
        try {
            have = std::make_shared<const StepResult>(RunModelStep(s, *have, m, grid_, StepWork()));
        } catch (const Canceled&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            Results().PutFailure(keys[s], e.what());
            throw;
        }
        work_.Check();
        Results().Put(keys[s], doc_, have);
        ++computed_;
        ++stepsDone_;
        work_.Set(std::min(1.0, double(stepsDone_) / steps_));
    }
    return have;
}

ResultPtr Runner::Run(const std::string& model, Step step) {
    const Model* m = contents_.Find(model);
    if (!m) throw BadInput(fmt::format("no model {} in the document", model));
    steps_ = std::max(1, Missing(KeysOf(*m, grid_), step));
    return RunModel(*m, step);
}

std::vector<ResultPtr> Runner::RunAll() {
    int missing = 0;
    for (const Model& m : contents_.models) missing += Missing(KeysOf(m, grid_), Step::Baseplate);
    steps_ = std::max(1, missing);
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
