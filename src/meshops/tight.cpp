#include "meshops/tight.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"
#include "geometry/manipulate.hpp"

namespace stiltwork::meshops {

namespace {

constexpr int kTreeDepth = 8;

std::array<double, 3> Apply(const Rotation& r, const std::array<double, 3>& p) {
    return {r[0][0] * p[0] + r[0][1] * p[1] + r[0][2] * p[2], r[1][0] * p[0] + r[1][1] * p[1] + r[1][2] * p[2],
            r[2][0] * p[0] + r[2][1] * p[1] + r[2][2] * p[2]};
}

// Writes through a float pointer, so it relies on the matrix being 16 floats in a row from X00,
// row by row: the Y shift goes to f[7]. The last row stays zero but for X33.
geometry::Matrix ToMatrix(const Rotation& r, const std::array<double, 3>& t) {
    geometry::Matrix m{};
    float* f = &m.X00;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) f[4 * i + j] = float(r[i][j]);
        f[4 * i + 3] = float(t[i]);
    }
    m.X33 = 1;
    return m;
}

// Turns all eight corners, since a rotation can swap which corner is the lowest. The bits of c
// pick the corner: c = 5 takes max X, min Y and max Z.
DBox Turned(const DBox& b, const Rotation& r, const std::array<double, 3>& t) {
    DBox out;
    for (int c = 0; c < 8; ++c) {
        auto p = Apply(r, {c & 1 ? b.max[0] : b.min[0], c & 2 ? b.max[1] : b.min[1], c & 4 ? b.max[2] : b.min[2]});
        out.AddPoint({p[0] + t[0], p[1] + t[1], p[2] + t[2]});
    }
    return out;
}

// Chains annealed side by side (at most), and the fewest steps a chain gets: shorter chains
// leave the box visibly larger.
constexpr int kChains = 4;
constexpr std::int64_t kMinChainSteps = 250'000;
// Layouts tried, with the whole schedule each, when the chains leave copies off the plate.
constexpr int kMaxRetries = 8;

// A seed of its own for retry t, spread over the whole range (SplitMix64's finaliser).
std::uint64_t RetrySeed(std::uint64_t seed, int t) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * std::uint64_t(t + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A hair of tolerance: a copy exactly as wide as the plate fits.
bool OnPlate(const DBox& body, const PlateLimit& plate) {
    return body.min[0] >= -plate.width / 2 - 1e-3 && body.max[0] <= plate.width / 2 + 1e-3 &&
           body.min[1] >= -plate.depth / 2 - 1e-3 && body.max[1] <= plate.depth / 2 + 1e-3;
}

// The shift that centres the copies' bodies on the plate (none without a plate).
std::array<double, 3> CentringShift(const PackModel& model, const std::vector<DBox>& bodies,
                                    const std::vector<size_t>& modelOf, bool plate) {
    if (!plate) return {0, 0, 0};
    DBox layout;
    const auto& items = model.Items();
    for (size_t i = 0; i < items.size(); ++i)
        layout.Add(Turned(bodies[modelOf[i]], model.Rotations()[size_t(items[i].rotation)], items[i].translation));
    return {-(layout.min[0] + layout.max[0]) / 2, -(layout.min[1] + layout.max[1]) / 2, 0};
}

// The copies inside the plate once the layout is centred on it.
int CountOnPlate(const PackModel& model, const std::vector<DBox>& bodies, const std::vector<size_t>& modelOf,
                 const PlateLimit& plate) {
    if (plate.width <= 0 || plate.depth <= 0) return int(model.Items().size());
    const auto shift = CentringShift(model, bodies, modelOf, true);
    int fit = 0;
    const auto& items = model.Items();
    for (size_t i = 0; i < items.size(); ++i) {
        std::array<double, 3> t = items[i].translation;
        for (int a = 0; a < 3; ++a) t[a] += shift[a];
        fit += OnPlate(Turned(bodies[modelOf[i]], model.Rotations()[size_t(items[i].rotation)], t), plate);
    }
    return fit;
}

// One packing from a placed model: the options' passes, the best of them kept.
struct Attempt {
    std::optional<PackModel> model;
    double energy = 1e9;
    std::vector<double> passEnergies;
    int fit = 0;
};

Attempt RunAttempt(PackModel model, const TightOptions& options, const std::vector<DBox>& bodies,
                   const std::vector<size_t>& modelOf, bool report, const std::function<void()>& check) {
    Attempt out;
    const int passes = options.accuracy;
    const AnnealSchedule& schedule = options.schedule;
    for (int pass = 0; pass < passes; ++pass) {
        check();
        auto progress = [&](double done, double) {
            if (report) options.work.Set((pass + done) / passes);
        };
        PackModel packed = Anneal(model, schedule, model.Random(), progress, check);
        double energy = packed.Energy();
        out.passEnergies.push_back(energy);
        if (energy < out.energy) {
            out.energy = energy;
            out.model = packed;
        }
        if (report) log::Add("tight", log::Notice, "pass", pass + 1, "of", passes, "energy", energy);
        if (pass + 1 < passes) model.Reset();
    }
    out.fit = CountOnPlate(*out.model, bodies, modelOf, options.plate);
    return out;
}

// More copies on the plate first, then the smaller box.
bool Better(const Attempt& a, const Attempt& b) { return a.fit > b.fit || (a.fit == b.fit && a.energy < b.energy); }

// One attempt per seed, each on a thread of its own (the first seed's on this one, reporting
// progress); the best wins, the earlier seed on a tie.
Attempt RunChains(const PackModel& model, const TightOptions& options, const AnnealSchedule& schedule,
                  const std::vector<std::uint64_t>& seeds, const std::vector<DBox>& bodies,
                  const std::vector<size_t>& modelOf) {
    // The first chain asks the job whether to stop; the others stop when it does.
    std::atomic<bool> stopping{false};
    TightOptions chains = options;
    chains.schedule = schedule;
    const std::function<void()> firstCheck = [&] {
        try {
            options.work.Check();
        } catch (...) {
            stopping = true;
            throw;
        }
    };
    const std::function<void()> othersCheck = [&] {
        if (stopping) Fail("packing stopped");
    };
    std::vector<std::optional<Attempt>> attempts(seeds.size());
    std::vector<std::exception_ptr> errors(seeds.size());
    auto run = [&](size_t k) {
        try {
            PackModel start = model;
            // The model was placed from the first seed already.
            if (k > 0 || seeds[0] != model.Seed()) {
                start.Reseed(seeds[k]);
                start.Reset();
            }
            attempts[k] =
                RunAttempt(std::move(start), chains, bodies, modelOf, k == 0, k == 0 ? firstCheck : othersCheck);
        } catch (...) {
            errors[k] = std::current_exception();
            stopping = true;
        }
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < seeds.size(); ++k) threads.emplace_back(run, k);
    run(0);
    for (auto& t : threads) t.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
    Attempt best = std::move(*attempts[0]);
    for (size_t k = 1; k < attempts.size(); ++k)
        if (Better(*attempts[k], best)) best = std::move(*attempts[k]);
    return best;
}

}  // namespace

geometry::Matrix TightAnchor(const geometry::Mesh& mesh) {
    const auto& b = mesh.Bounds();
    return geometry::Translate({-(b.XMin + b.XMax) / 2, -(b.YMin + b.YMax) / 2, -b.ZMin});
}

TightResult PackTight(std::span<const geometry::Mesh> meshes, std::span<const int> counts,
                      const TightOptions& options) {
    if (meshes.size() != counts.size()) Fail("mesh count must be consistent, {} != {}", meshes.size(), counts.size());
    if (options.accuracy < 1 || options.accuracy > 3) Fail("accuracy must be 1, 2 or 3, not {}", options.accuracy);
    TightResult result;
    for (size_t k = 0; k < counts.size(); ++k) {
        if (counts[k] < 0) Fail("copies of model {} must be 0 or more, not {}", k + 1, counts[k]);
        result.copies += counts[k];
        if (counts[k] > 0 && meshes[k].Count() == 0) Fail("model {} has no triangles", k + 1);
    }
    if (result.copies > kTightMaxCopies)
        FailWith(ErrorCode::TooLarge, "at most {} copies can be packed, not {}", kTightMaxCopies, result.copies);
    result.seed =
        options.seed ? *options.seed : std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    result.mats.resize(meshes.size());
    if (result.copies == 0) return result;

    // Each model's triangle boxes at its anchor, and its own box there.
    std::vector<std::vector<DBox>> triangles(meshes.size());
    std::vector<DBox> bodies(meshes.size());
    double volumes = 0;
    for (size_t k = 0; k < meshes.size(); ++k) {
        if (counts[k] == 0) continue;
        const auto& b = meshes[k].Bounds();
        const std::array<double, 3> anchor = {(double(b.XMin) + b.XMax) / 2, (double(b.YMin) + b.YMax) / 2, b.ZMin};
        auto& boxes = triangles[k];
        boxes.resize(meshes[k].Count());
        for (std::uint32_t i = 0; i < meshes[k].Count(); ++i) {
            auto [p1, p2, p3] = meshes[k].Tri(i);
            for (const auto& p : {p1, p2, p3}) boxes[i].AddPoint({p.X - anchor[0], p.Y - anchor[1], p.Z - anchor[2]});
            bodies[k].Add(boxes[i]);
        }
        log::Add("tight", log::Notice, "triangles number:", meshes[k].Count());
        volumes += bodies[k].Grown(BoxTree::kMargin).Volume();
    }
    const double deviation = std::cbrt(volumes) / 32;

    PackModel model(true, deviation, options.plate, result.seed);
    for (size_t k = 0; k < meshes.size(); ++k) {
        if (counts[k] > 0) model.Add(triangles[k], kTreeDepth, counts[k]);
    }
    triangles.clear();

    const bool plate = options.plate.width > 0 && options.plate.depth > 0;
    std::vector<size_t> modelOf;
    for (size_t k = 0; k < counts.size(); ++k) modelOf.insert(modelOf.end(), size_t(counts[k]), k);
    // The idle cores anneal layouts from seeds of their own, each chain a share of the steps:
    // the best of a few shorter chains is as small as one long one, and seldom as unlucky.
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    const int chains =
        int(std::clamp<std::int64_t>(options.schedule.iterations / kMinChainSteps, 1, std::min(cores, kChains)));
    AnnealSchedule shorter = options.schedule;
    shorter.iterations = options.schedule.iterations / chains;
    std::vector<std::uint64_t> seeds = {result.seed};
    for (int c = 1; c < chains; ++c) seeds.push_back(RetrySeed(result.seed, c - 1));
    Attempt chosen = RunChains(model, options, shorter, seeds, bodies, modelOf);
    // Whether every copy fits can hang on the seed: where the layout still leaves copies off the
    // plate, more seeds get the whole schedule each, and the layout that fits the most copies
    // (then the smallest) wins. The seeds follow from the first, so the same seed still gives the
    // same layout.
    if (plate && chosen.fit < result.copies) {
        seeds.clear();
        for (int t = 0; t < std::clamp(cores, 2, kMaxRetries); ++t)
            seeds.push_back(RetrySeed(result.seed, kChains + t));
        Attempt retried = RunChains(model, options, options.schedule, seeds, bodies, modelOf);
        if (Better(retried, chosen)) chosen = std::move(retried);
        log::Add("tight", log::Notice, "layouts from", seeds.size(), "more seeds tried:", chosen.fit, "of",
                 result.copies, "fit");
    }
    result.energy = chosen.energy;
    result.passEnergies = chosen.passEnergies;
    const std::optional<PackModel>& best = chosen.model;

    // The copies' bodies where the best pass put them; with a plate, centred on it.
    const auto& items = best->Items();
    const auto& rotations = best->Rotations();
    const std::array<double, 3> shift = CentringShift(*best, bodies, modelOf, plate);

    result.fit = 0;
    size_t i = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
        for (int c = 0; c < counts[k]; ++c, ++i) {
            std::array<double, 3> t = items[i].translation;
            for (int a = 0; a < 3; ++a) t[a] += shift[a];
            const Rotation& r = rotations[size_t(items[i].rotation)];
            DBox body = Turned(bodies[k], r, t);
            result.layout.Add(body);
            // A hair of tolerance: a copy exactly as wide as the plate fits.
            result.fit += !plate || OnPlate(body, options.plate);
            geometry::Matrix m = ToMatrix(r, t);
            result.mats[k].push_back(m);
            if (options.meshes) {
                geometry::Mesh copy = meshes[k].Clone();
                geometry::manipulate::Apply(copy, m.Mul(TightAnchor(meshes[k])));
                if (result.meshesOut.size() <= k) result.meshesOut.resize(meshes.size());
                result.meshesOut[k].push_back(std::move(copy));
            }
        }
    }
    options.work.Set(1);
    return result;
}

}  // namespace stiltwork::meshops
