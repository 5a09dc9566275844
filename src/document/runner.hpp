#pragma once
// Runs the steps a request needs inside one job: for a model, every step up to the one asked
// for whose result is not kept yet, each from the result of the step before it. Kept results
// are reused (a second run of the same inputs does no work); a step that fails is remembered as
// failed for exactly its inputs. The job (core/job.hpp) carries the cancel, checked inside the
// operations, and the progress, which only rises; a cancelled run throws Canceled.
#include <string>
#include <vector>

#include "core/job.hpp"
#include "document/document.hpp"
#include "document/model_steps.hpp"
#include "document/result_cache.hpp"

namespace stiltwork::document {

class Runner {
  public:
    // doc: the id results are kept for; work: the run's share of its job (a default view for a
    // read that runs what it needs: it reports nowhere and is not cancelled).
    Runner(std::string doc, const Contents& contents, jobs::Progress work = {});

    // The model's result after step, run as needed. Throws BadInput for an unknown model.
    ResultPtr Run(const std::string& model, Step step);
    // Every model's last step; the results in the models' order.
    std::vector<ResultPtr> RunAll();

    // The steps that had to be computed in this runner's runs.
    int Computed() const { return computed_; }

  private:
    // The steps from the first whose result is missing up to step, counted before the work.
    int Missing(const StepKeys& keys, Step step) const;
    ResultPtr RunModel(const Model& m, Step step);
    // The progress view of the next step: its share of the run's whole.
    jobs::Progress StepWork();

    std::string doc_;
    const Contents& contents_;
    jobs::Progress work_;
    CheckGrid grid_;
    int computed_ = 0;
    int steps_ = 1;  // the steps this run computes, counted before the work
    int stepsDone_ = 0;
};

// The state of each of the model's steps, from the kept results and failures alone.
std::vector<std::pair<Step, StepState>> StatesOf(const Model& model, const CheckGrid& grid);

}  // namespace stiltwork::document
