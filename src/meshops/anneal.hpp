#pragma once
// Simulated annealing over any state that can copy itself, make a random move, undo it and
// tell its energy. The temperature falls geometrically from maxTemp to minTemp over the steps;
// a move that raises the energy by d is kept with probability exp(-d / T). The best state seen
// is returned.
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

namespace stiltwork::meshops {

struct AnnealSchedule {
    std::int64_t iterations = 2'000'000;
    double maxTemp = 0.5;
    double minTemp = 0.00005;
    // In its cold half the run ends early once this share of its steps has passed without the
    // best energy falling (the box stopped shrinking); 0 runs every step. The hot half always
    // runs: there the state wanders, and a stall says nothing.
    double patience = 0;
};

// Called about 200 times per run with the share done (0..1) and the best energy so far; it may
// throw to stop the run (a cancelled task). Checked every `kAnnealCheckEvery` steps as well.
using AnnealProgress = std::function<void(double done, double bestEnergy)>;
inline constexpr std::int64_t kAnnealCheckEvery = 4096;

template <class State>
State Anneal(const State& start, const AnnealSchedule& schedule, std::mt19937_64& random,
             const AnnealProgress& progress, const std::function<void()>& check) {
    State state = start;
    State best = state;
    double energy = state.Energy(), bestEnergy = energy;
    const std::int64_t n = std::max<std::int64_t>(schedule.iterations, 2);
    const double fall = -std::log(schedule.maxTemp / schedule.minTemp) / double(n - 1);
    const std::int64_t report = std::max<std::int64_t>(n / 200, 1);
    const std::int64_t patience =
        schedule.patience > 0 ? std::max<std::int64_t>(std::int64_t(schedule.patience * double(n)), 1) : n;
    // Shaving the last hundredth of a percent off the box is no longer shrinking it.
    constexpr double kShrink = 1e-4;
    std::int64_t lastGain = 0;
    double gainedTo = bestEnergy;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (std::int64_t i = 0; i < n && (i < n / 2 || i - lastGain < patience); ++i) {
        if (i % kAnnealCheckEvery == 0 && check) check();
        if (i % report == 0 && progress) progress(double(i) / double(n), bestEnergy);
        double t = schedule.maxTemp * std::exp(fall * double(i));
        auto undo = state.DoMove();
        double next = state.Energy();
        double delta = next - energy;
        if (delta > 0 && std::exp(-delta / t) < uniform(random)) {
            state.UndoMove(undo);
            continue;
        }
        energy = next;
        // Only a real gain counts: shifting a box can change its volume in the last bit.
        if (energy < bestEnergy * (1 - 1e-9)) {
            bestEnergy = energy;
            best = state;
            if (energy < gainedTo * (1 - kShrink)) {
                gainedTo = energy;
                lastGain = i;
            }
        }
    }
    if (progress) progress(1.0, bestEnergy);
    return best;
}

}  // namespace stiltwork::meshops
