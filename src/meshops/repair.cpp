/*
 * Brackets the fixer between two health checks and decides from their counts whether its result
 * stands. The fixer edits the caller's mesh directly, so a clone taken beforehand is what a
 * rejected repair is rolled back to.
 */
#include "meshops/repair.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "core/log.hpp"
#include "meshops/fixer.hpp"

namespace stiltwork::meshops {

namespace {

// The measures a repair must not raise, each with its words.
std::vector<std::string> Worse(const Health& before, const Health& after) {
    std::vector<std::string> worse;
    auto compare = [&](std::uint32_t was, std::uint32_t is, const char* what) {
        // Strictly greater, so an equal count passes; one raised count is enough to reject the
        // repair, however far the others fell.
        if (is > was) worse.push_back(fmt::format("{} {} where the model had {}", is, what, was));
    };
    compare(before.OpenEdges, after.OpenEdges, "open edges");
    // Both kinds are summed, so a shift between them is no worsening: 2 + 1 before and 1 + 2 after
    // are both 3.
    compare(before.Holes + before.LargeHoles, after.Holes + after.LargeHoles, "holes");
    compare(before.NonManifoldEdges, after.NonManifoldEdges, "edges shared by three facets or more");
    compare(before.InsideOutParts, after.InsideOutParts, "inside-out parts");
    return worse;
}

}  // namespace

RepairOutcome RepairUnlessWorse(geometry::Mesh& mesh, std::uint32_t holeThreshold, jobs::Progress work) {
    RepairOutcome out;
    out.before = CheckHealth(mesh, holeThreshold);
    work.Part(0.1);
    geometry::Mesh original = mesh.Clone();
    out.report = Fixer(mesh, holeThreshold, work.Part(0.8)).Fix();
    work.Check();
    out.after = CheckHealth(mesh, holeThreshold);
    work.Set(1);
    std::vector<std::string> worse = Worse(out.before, out.after);
    if (worse.empty()) return out;
    out.kept = true;
    out.message = fmt::format("Repair would leave {}; the model is kept as it was", fmt::join(worse, ", "));
    log::Add("Repair", log::Warning, out.message);
    mesh = std::move(original);
    out.after = out.before;
    return out;
}

nlohmann::ordered_json ToJSON(const RepairOutcome& outcome) {
    nlohmann::ordered_json j = ToJSON(outcome.report);
    // The object keeps insertion order, so these two keys land after the figures.
    j["kept"] = outcome.kept;
    j["message"] = outcome.message;
    return j;
}

}  // namespace stiltwork::meshops
