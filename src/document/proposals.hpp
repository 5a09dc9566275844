#pragma once
// What the server proposes and the editor applies (as undoable edits of its own): an
// orientation as a new placement, an arrangement of copies as placements, and the pieces of a
// split as new stored objects. None changes the document; each runs the model steps it needs
// inside the job.
#include <map>
#include <string>
#include <vector>

#include "core/job.hpp"
#include "document/document.hpp"
#include "geometry/matrix.hpp"

namespace stiltwork::document {

struct OrientProposal {
    geometry::Matrix matrix;  // the model's new placement
    bool fits = true;         // under the machine's build volume
};
// The placement that turns the model to the orientation needing the least support among those
// under which it fits the machine, keeping the middle of its footprint and its lowest point.
OrientProposal ProposeOrientation(const std::string& doc, const Contents& contents, const Model& model,
                                  jobs::Job& job);

struct Arrangement {
    std::map<std::string, std::vector<geometry::Matrix>> placements;  // per model key, one per copy
    int copies = 0;
    int fit = 0;  // copies entirely on the build area
};
// Packs the copies (1 when a model is not named) of every model's outline tightly on the build
// area, as /tight does; every copy keeps its model's height above the plate.
Arrangement Arrange(const std::string& doc, const Contents& contents, const std::map<std::string, int>& copies,
                    jobs::Job& job);

// The model's mesh after repair split into its separate parts, each stored as a new object:
// their store ids. Throws BadInput when the mesh has one part or cannot be split.
std::vector<std::string> SplitModel(const std::string& doc, const Contents& contents, const Model& model,
                                    jobs::Job& job);

}  // namespace stiltwork::document
