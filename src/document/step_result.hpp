#pragma once
// What one step of a model hands to the next and shows to clients. Results are shared and never
// changed once made: the cache, a run and a route may hold the same one.
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry/mesh.hpp"
#include "supports/layer_check.hpp"
#include "supports/support_point.hpp"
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

// What the planner answers besides the structure, kept after the planner itself is gone: the
// points it planned from (automatic ones first, in the ids the heads use), its turn, and what its
// own check still finds in mid-air.
struct PlanRecord {
    std::vector<supports::SupportPoint> points;
    std::array<float, 16> orient{};
    std::vector<supports::MidAirRegion> midAir;
    float contactArea = 0;    // the most model area on one contact over a region's first mm, mm²
    double insideVolume = 0;  // supports inside the model (heads aside), mm³
};

// A baseplate as the tree JSON carries it: the vertices and triangles it was made of, before they
// were welded into the baseplate's mesh.
struct BaseplateArrays {
    std::vector<geometry::Vertex> V;
    std::vector<std::uint32_t> T;
};

struct StepResult {
    // The model's mesh after the step: in the model's frame up to drill, placed on the plate
    // from points on (welded as the planner welds it).
    std::shared_ptr<const geometry::Mesh> mesh;
    // Repair: its report as /repair answers it, and the lines the command line prints.
    nlohmann::ordered_json report;
    std::vector<std::string> reportLines;
    std::string keptMessage;
    // Points and tree: the structure, the rest of the plan and the solids at the segments
    // slicing uses. The steps after hand them on shared, never copied.
    std::shared_ptr<const supports::TreeBuild> build;
    std::shared_ptr<const PlanRecord> plan;
    std::shared_ptr<const geometry::Mesh> solids;
    std::optional<SupportFigures> figures;
    // Baseplate: its mesh (empty when the tree has no heads or the plate no triangles), and what
    // it was made of (set whenever the tree has heads).
    std::shared_ptr<const geometry::Mesh> baseplate;
    std::shared_ptr<const BaseplateArrays> baseplateArrays;
    double seconds = 0;

    // The tree JSON as /support/tree answers it (with the baseplate once its step has run); null
    // before the points step. Written only when asked for: every element of a large structure
    // is an object of its own, a tenth of a second to make and to free.
    nlohmann::json TreeJSON() const;
    // What the result holds, roughly, in bytes: what the cache counts. Parts shared with the
    // step before (a baseplate hands the tree's on) count in both.
    std::size_t Bytes() const;
};

}  // namespace stiltwork::document
