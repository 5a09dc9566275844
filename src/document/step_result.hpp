#pragma once
// What one step of a model hands to the next and shows to clients. Results are shared and never
// changed once made: the cache, a run and a route may hold the same one.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry/mesh.hpp"
#include "supports/tree_build.hpp"

namespace stiltwork::document {

// The planner's figures the command line reports, taken while the planner still exists.
struct SupportFigures {
    double points_s = 0, planning_s = 0, check_s = 0, meshing_s = 0, total_s = 0;
    double octree_s = 0, heads_s = 0, routing_s = 0, bracing_s = 0;
    int checkRounds = 0;
    std::size_t unreached = 0;
    int straightFits = 0;
};

struct StepResult {
    // The model's mesh after the step: in the model's frame up to drill, placed on the plate
    // from points on (welded as the planner welds it).
    std::shared_ptr<const geometry::Mesh> mesh;
    // Repair: its report as /repair answers it, and the lines the command line prints.
    nlohmann::ordered_json report;
    std::vector<std::string> reportLines;
    std::string keptMessage;
    // Points and tree: the tree JSON as /support/tree answers it, the structure and its solids
    // at the segments slicing uses.
    nlohmann::json tree;
    std::shared_ptr<const supports::TreeBuild> build;
    std::shared_ptr<const geometry::Mesh> solids;
    std::optional<SupportFigures> figures;
    // Baseplate: its mesh (empty when the tree has no heads).
    std::shared_ptr<const geometry::Mesh> baseplate;
    double seconds = 0;

    // What the result holds, roughly, in bytes: what the cache counts.
    std::size_t Bytes() const;
};

}  // namespace stiltwork::document
