#pragma once
// A support point as exchanged with the interface: where a support touches the model, the
// surface normal there and the radius of the pin that touches it.
#include <nlohmann/json_fwd.hpp>

#include "geometry/vertex.hpp"

namespace stiltwork::supports {

struct SupportPoint {
    int ID = 0;
    float HeadFrontRadius = 0;
    bool IsNewIsland = false;
    float Nx = 0, Ny = 0, Nz = 0;
    float X = 0, Y = 0, Z = 0;

    geometry::Vertex Position() const { return {X, Y, Z}; }
    geometry::Vertex Normal() const { return {Nx, Ny, Nz}; }
};

// Keys "ID", "HeadFrontRadius", "IsNewIsland", "Nx", "Ny", "Nz", "X", "Y", "Z". Reading
// throws on a missing position or a value that is not a finite number.
void to_json(nlohmann::json& j, const SupportPoint& p);
void from_json(const nlohmann::json& j, SupportPoint& p);

}  // namespace stiltwork::supports
