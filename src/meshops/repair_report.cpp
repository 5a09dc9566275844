/*
 * Turns a repair's counts into a yes or no, text lines and a JSON object. All three walk one
 * shared list of figures through a visitor, so the lines and the JSON keys come in the same order.
 */
#include "meshops/repair_report.hpp"

#include <fmt/format.h>

namespace stiltwork::meshops {

namespace {

// A count left out of this list would be missing from the text and the JSON, and could not make
// Changed() true.
template <class Visit>
void EachFigure(const RepairReport& r, Visit visit) {
    visit("NonManifoldFacets", "non-manifold facets removed", r.NonManifoldFacets);
    visit("OutOfRangeFacets", "facets with missing vertices removed", r.OutOfRangeFacets);
    visit("FlippedFacets", "facets flipped to agree with their neighbours", r.FlippedFacets);
    visit("CollapsedFacets", "collapsed facets removed", r.CollapsedFacets);
    visit("DegenerateFacets", "degenerate facets removed", r.DegenerateFacets);
    visit("EdgeFlips", "degenerate facets mended by an edge flip", r.EdgeFlips);
    visit("DuplicateFacets", "duplicate facets removed", r.DuplicateFacets);
    visit("UnreferencedVertices", "unreferenced vertices removed", r.UnreferencedVertices);
    visit("HolesFilled", "holes filled", r.HolesFilled);
    visit("HoleFacets", "facets added in holes", r.HoleFacets);
    visit("HolesLeftOpen", "holes left open (too long, or not closable without clashing facets)", r.HolesLeftOpen);
    visit("InsideOutParts", "inside-out parts turned", r.InsideOutParts);
    visit("InsideOutFacets", "facets of inside-out parts flipped", r.InsideOutFacets);
}

}  // namespace

bool RepairReport::Changed() const {
    bool changed = false;
    EachFigure(*this, [&](const char* key, const char*, std::uint32_t n) {
        // A hole left open is no change to the mesh: HolesLeftOpen = 2 alone gives false,
        // EdgeFlips = 1 gives true. The key must match the list's spelling; string_view compares
        // characters, not pointers.
        if (std::string_view(key) != "HolesLeftOpen" && n) changed = true;
    });
    return changed;
}

std::vector<std::string> RepairReport::Lines() const {
    std::vector<std::string> lines;
    EachFigure(*this, [&](const char*, const char* text, std::uint32_t n) {
        // Zero counts get a line too; HolesFilled = 2 gives "holes filled: 2".
        lines.push_back(fmt::format("{}: {}", text, n));
    });
    return lines;
}

nlohmann::ordered_json ToJSON(const RepairReport& report) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    EachFigure(report, [&](const char* key, const char*, std::uint32_t n) { j[key] = n; });
    return j;
}

}  // namespace stiltwork::meshops
