#pragma once
// Repair that never leaves a model worse than it came: the model's health is measured before
// and after the repairer's steps, and when the result has more open edges, holes, edges that
// cannot be read or inside-out parts than the model had, the original is kept and the outcome
// says why. A repair that tears a model open would otherwise be reported as done.
#include <cstdint>
#include <string>

#include "core/job.hpp"
#include "geometry/mesh.hpp"
#include "meshops/health.hpp"
#include "meshops/repair_report.hpp"

namespace stiltwork::meshops {

struct RepairOutcome {
    RepairReport report;   // what the steps changed (also when the original is kept)
    Health before, after;  // after: of the mesh as handed back
    bool kept = false;     // the repaired mesh was worse: the mesh is the original
    std::string message;   // why it was kept, in words for the user; empty otherwise
};

// Repairs the mesh in place with the given hole threshold (0: 50), or leaves it exactly as it
// was when the repair would make it worse. The repairer's steps are most of the work's progress.
RepairOutcome RepairUnlessWorse(geometry::Mesh& mesh, std::uint32_t holeThreshold, jobs::Progress work = {});

// The report's figures followed by "kept" and "message".
nlohmann::ordered_json ToJSON(const RepairOutcome& outcome);

}  // namespace stiltwork::meshops
