#pragma once
// Multi-material jobs: several meshes, each with its resin profile, sliced into one plate
// directory, each material's files under a suffix of its own ("-1", "-2", ...). The static
// variant also writes the machine configuration and description.txt, the list of profiles each
// layer uses.
#include "geometry/mesh.hpp"
#include "plate/configuration.hpp"
#include "plate/profile.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stiltwork::slicer::job {

// The decoded MessagePack request.
struct MultiMaterial {
    plate::Configuration Config;
    std::uint32_t Count = 0;
    std::vector<geometry::Mesh> Meshes;
    std::vector<plate::profile::Struct> Profiles;
};

// Errors: "unmarshal failed: …", "input length should be consistent", "mesh could not be
// parsed: …".
MultiMaterial DecodeMultiMaterial(std::string_view body);

// Slices every material; {"path", "layerCount"} (the last material's count). Errors are
// "error multi-mat slice: …"; a cancelled task stops the job between materials.
nlohmann::ordered_json Slice(const std::string& taskID, MultiMaterial request);
nlohmann::ordered_json SliceStatic(const std::string& taskID, MultiMaterial request);

// description.txt for the materials' suffixes and profile titles, layers 1 … layers: which
// materials have a layer file n + suffix (any extension) in dir.
std::string Description(const std::string& dir, const std::vector<std::string>& suffixes,
                        const std::vector<std::string>& titles, int layers);

}  // namespace stiltwork::slicer::job
