#pragma once
// One model of the plate document as a client describes it: the stored mesh it starts from (an
// object-store id), its placement on the plate and the settings of each of its steps. Reading
// refuses what no step could run with (BadInput), so a run never starts on settings it would
// fail on halfway.
//
// JSON form (keys as the editor sends them; absent keys keep the defaults):
//   {"key": "o1", "object": "<store uuid>", "matrix": [16 numbers, column-major],
//    "repair": null | {"hole_edges": 0},
//    "orient": null | {"volume": [w, d, h]},  "scale": 1,
//    "hollow": null | {"thickness_mm": 2, "precision": 3, "infill": false},
//    "holes": [{"radius", "start_x", "start_y", "start_z", "end_x", "end_y", "end_z"}, ...],
//    "supports": null | {"config": {...}, "points": null | [...]},
//    "baseplate": false}
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "geometry/matrix.hpp"
#include "meshops/drill.hpp"
#include "meshops/hollow.hpp"
#include "supports/support_config.hpp"
#include "supports/support_point.hpp"

namespace stiltwork::document {

// Input a client sent that no step can work with; answered with the code "bad_input".
class BadInput : public Error {
  public:
    using Error::Error;
};

struct RepairSettings {
    std::uint32_t holeEdges = 0;  // holes up to this many edges are filled (0: the repairer's own limit)
};

// The automatic orientation in the model's frame: the turn that needs the least support among
// those under which the model fits the volume (mm; 0 for no limit on an axis), lowest point kept.
struct OrientSettings {
    float width_mm = 0, depth_mm = 0, height_mm = 0;
};

struct SupportSettings {
    supports::SupportCfg config;
    nlohmann::json configJSON = nlohmann::json::object();  // as sent: part of the step's key
    // The user's points; without them the points are placed automatically.
    std::optional<std::vector<supports::SupportPoint>> points;
    nlohmann::json pointsJSON;
};

struct Model {
    std::string key;
    std::string object;
    // The store's version of the object when the document was written: a newer record under
    // the same id is another mesh, whose steps start afresh.
    int objectVersion = 0;
    geometry::Matrix matrix = geometry::Identity;
    std::optional<RepairSettings> repair;
    std::optional<OrientSettings> orient;
    float scale = 1;
    std::optional<meshops::HollowSettings> hollow;
    std::vector<meshops::DrainHole> holes;
    std::optional<SupportSettings> supports;
    bool baseplate = false;
};

// Throws BadInput naming the model and the field.
Model ModelFromJSON(const nlohmann::json& j);
nlohmann::ordered_json ToJSON(const Model& model);

// Column-major 16 numbers (three.js Matrix4.elements) to and from the row-major matrix.
geometry::Matrix MatrixFromColumns(const nlohmann::json& j);
nlohmann::json ColumnsOf(const geometry::Matrix& m);

}  // namespace stiltwork::document
