#pragma once
// A stored model of the editing session: identity, version, placement and opaque interface
// state, plus (in the store) a mesh file in the compressed packed form.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "geometry/matrix.hpp"

namespace stiltwork::objects {

struct Properties {
    std::uint8_t Type = 0;
    geometry::Matrix Matrix{};
    bool Delist = false;  // a newer record with the same UUID exists
};

struct Object : Properties {
    std::string UUID;
    std::string MeshUUID;  // when set, the object whose mesh file holds this object's mesh
    std::uint64_t LastChange = 0;
    int Version = 0;
    std::string UIStore;
};

// JSON form: the field names as keys, the Properties fields at the top level, Matrix as an
// object with the keys "X00" … "X33".
nlohmann::ordered_json ToJSON(const Object& object);
// Reads the fields that are present and well-typed (keys match without regard to case); the
// others keep their zero value. Never fails.
Object FromJSON(const nlohmann::json& json);

nlohmann::ordered_json MatrixToJSON(const geometry::Matrix& m);
// A float32 value as JSON, written in its shortest form (0.1f is 0.1, 2.0f is 2).
nlohmann::ordered_json Float32JSON(float value);

// A new random (version 4) UUID in its canonical 36-character form.
std::string NewUUID();

}  // namespace stiltwork::objects
