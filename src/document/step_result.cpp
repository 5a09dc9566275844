/*
 * Writes a step result's support tree as JSON and estimates the memory the result holds. Both work
 * on the shared parts a result points to, which may be null, and change none of them.
 */
#include "document/step_result.hpp"

#include "supports/auto_tree.hpp"

namespace stiltwork::document {

namespace {

std::size_t MeshBytes(const std::shared_ptr<const geometry::Mesh>& m) {
    if (!m) return 0;
    return m->V.size() * sizeof(geometry::Vertex) + m->T.size() * sizeof(std::uint32_t);
}

// Counts the elements themselves, not the heap memory they own, so lists inside elements are added
// separately in Bytes.
template <class T>
std::size_t ListBytes(const std::vector<T>& list) {
    return list.size() * sizeof(T);
}

}  // namespace

nlohmann::json StepResult::TreeJSON() const {
    if (!build || !plan) return nullptr;
    // Stands in while there is no baseplate, so the reference below has something to bind to and
    // the JSON gets empty lists.
    static const BaseplateArrays none;
    const BaseplateArrays& base = baseplateArrays ? *baseplateArrays : none;
    return supports::TreeJSONParts{
        *build, plan->orient, plan->points, plan->midAir, plan->contactArea, plan->insideVolume, base.V, base.T};
}

std::size_t StepResult::Bytes() const {
    std::size_t n = sizeof(StepResult) + MeshBytes(mesh) + MeshBytes(solids) + MeshBytes(baseplate);
    if (build) {
        const supports::TreeBuild& b = *build;
        n += sizeof(b) + ListBytes(b.Heads) + ListBytes(b.HeadIndices) + ListBytes(b.Diffbridges) +
             ListBytes(b.Bridges) + ListBytes(b.Junctions) + ListBytes(b.Joints) + ListBytes(b.Pillars) +
             ListBytes(b.Pedestals) + ListBytes(b.Anchors) + ListBytes(b.Crossbridges);
        // The element lists each pillar and bridge keeps.
        for (const auto& p : b.Pillars)
            n += ListBytes(p.Bridges) + ListBytes(p.IsStartBridge) + ListBytes(p.CrossBridges) +
                 ListBytes(p.IsStartCBridge) + ListBytes(p.Junctions) + ListBytes(p.Joints);
        // Both lists have the same element type, so one loop covers them.
        for (const auto* bridges : {&b.Bridges, &b.Crossbridges})
            for (const auto& bridge : *bridges) n += ListBytes(bridge.Junctions) + ListBytes(bridge.Joints);
    }
    if (plan) n += sizeof(*plan) + ListBytes(plan->points) + ListBytes(plan->midAir);
    if (baseplateArrays) n += ListBytes(baseplateArrays->V) + ListBytes(baseplateArrays->T);
    return n;
}

}  // namespace stiltwork::document
