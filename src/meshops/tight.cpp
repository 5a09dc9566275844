/*
 * Packs copies of several models by annealing and answers one matrix per copy. PackTight checks
 * its input, turns each model's triangles into boxes around its anchor point, and fills a
 * PackModel with them. It then anneals once per pass, keeps the pass of lowest energy, and reads
 * the items back to centre the layout, count the copies on the plate and build the matrices. Those
 * matrices act on the anchored model, so TightAnchor and the anchor used for the boxes must stay
 * the same point.
 */
#include "meshops/tight.hpp"

#include <chrono>
#include <cmath>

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
    // Messages number the models from 1. A model without triangles passes as long as no copies of
    // it are wanted.
    for (size_t k = 0; k < counts.size(); ++k) {
        if (counts[k] < 0) Fail("copies of model {} must be 0 or more, not {}", k + 1, counts[k]);
        result.copies += counts[k];
        if (counts[k] > 0 && meshes[k].Count() == 0) Fail("model {} has no triangles", k + 1);
    }
    if (result.copies > kTightMaxCopies) Fail("at most {} copies can be packed, not {}", kTightMaxCopies, result.copies);
    // The seed in use is reported even when the clock supplied it, so a caller can ask for the
    // same layout again.
    result.seed = options.seed ? *options.seed
                               : std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    // Sized before the early return, so the result has an entry for each model, empty where no
    // copies were asked for.
    result.mats.resize(meshes.size());
    if (result.copies == 0) return result;

    // Each model's triangle boxes at its anchor, and its own box there.
    std::vector<std::vector<DBox>> triangles(meshes.size());
    std::vector<DBox> bodies(meshes.size());
    double volumes = 0;
    for (size_t k = 0; k < meshes.size(); ++k) {
        if (counts[k] == 0) continue;
        const auto& b = meshes[k].Bounds();
        // The sum is made in double so that halving large float coordinates loses nothing. X from
        // 10 to 30 gives an anchor of 20, and the boxes then run from -10 to 10.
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
    // Each model counts once here, whatever its number of copies. One model with a grown box of 64
    // x 64 x 64 mm gives 64 / 32 = 2.
    const double deviation = std::cbrt(volumes) / 32;

    PackModel model(true, deviation, options.plate, result.seed);
    for (size_t k = 0; k < meshes.size(); ++k) {
        if (counts[k] > 0) model.Add(triangles[k], kTreeDepth, counts[k]);
    }
    // Nothing below reads the triangle boxes, only bodies, so they are dropped before the long
    // annealing.
    triangles.clear();

    std::optional<PackModel> best;
    double bestEnergy = 1e9;
    const int passes = options.accuracy;
    for (int pass = 0; pass < passes; ++pass) {
        if (options.check) options.check();
        auto progress = [&](double done, double) {
            // Maps a pass's own share onto the whole: halfway through the second of two passes is
            // (1 + 0.5) / 2 = 0.75.
            if (options.progress) options.progress((pass + done) / passes);
        };
        PackModel packed = Anneal(model, options.schedule, model.Random(), progress, options.check);
        double energy = packed.Energy();
        result.passEnergies.push_back(energy);
        // Strictly less, so the earlier pass wins a tie.
        if (energy < bestEnergy) {
            bestEnergy = energy;
            best = packed;
        }
        log::Add("tight", log::Notice, "pass", pass + 1, "of", passes, "energy", energy);
        // The next pass starts from a fresh random placement; after the last one no one would use
        // it.
        if (pass + 1 < passes) model.Reset();
    }
    result.energy = bestEnergy;

    // The copies' bodies where the best pass put them; with a plate, centred on it.
    const auto& items = best->Items();
    const auto& rotations = best->Rotations();
    std::vector<size_t> modelOf;
    // The model behind each item, relying on items being in the order they were added: counts {2,
    // 0, 1} give {0, 0, 2}.
    for (size_t k = 0; k < counts.size(); ++k) modelOf.insert(modelOf.end(), size_t(counts[k]), k);
    DBox layout;
    for (size_t i = 0; i < items.size(); ++i) {
        layout.Add(Turned(bodies[modelOf[i]], rotations[size_t(items[i].rotation)], items[i].translation));
    }
    std::array<double, 3> shift{};
    const bool plate = options.plate.width > 0 && options.plate.depth > 0;
    // Needs the whole layout first, hence the separate loop above. A layout from X 20 to 120
    // shifts by -70 and then spans -50 to 50; Z is left as it is.
    if (plate) shift = {-(layout.min[0] + layout.max[0]) / 2, -(layout.min[1] + layout.max[1]) / 2, 0};

    result.fit = 0;
    size_t i = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
        // i runs on across the models, matching the order of modelOf.
        for (int c = 0; c < counts[k]; ++c, ++i) {
            std::array<double, 3> t = items[i].translation;
            for (int a = 0; a < 3; ++a) t[a] += shift[a];
            const Rotation& r = rotations[size_t(items[i].rotation)];
            DBox body = Turned(bodies[k], r, t);
            result.layout.Add(body);
            // A hair of tolerance: a copy exactly as wide as the plate fits.
            bool inside = !plate || (body.min[0] >= -options.plate.width / 2 - 1e-3 &&
                                     body.max[0] <= options.plate.width / 2 + 1e-3 &&
                                     body.min[1] >= -options.plate.depth / 2 - 1e-3 &&
                                     body.max[1] <= options.plate.depth / 2 + 1e-3);
            result.fit += inside;
            geometry::Matrix m = ToMatrix(r, t);
            result.mats[k].push_back(m);
            if (options.meshes) {
                geometry::Mesh copy = meshes[k].Clone();
                // The clone is still in the model's own coordinates, whereas m expects the
                // anchored model, so the anchor shift is combined with it.
                geometry::manipulate::Apply(copy, m.Mul(TightAnchor(meshes[k])));
                if (result.meshesOut.size() <= k) result.meshesOut.resize(meshes.size());
                result.meshesOut[k].push_back(std::move(copy));
            }
        }
    }
    if (options.progress) options.progress(1.0);
    return result;
}

}  // namespace stiltwork::meshops
