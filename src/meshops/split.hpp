#pragma once
// A mesh separated into its connected pieces (facets joined across shared edges).
#include <string>
#include <vector>

#include "core/job.hpp"
#include "geometry/mesh.hpp"

namespace stiltwork::meshops {

// What Split says when there is nothing to separate.
inline constexpr const char* kSameAsInput = "input and output are the same";

struct Pieces {
    std::vector<geometry::Mesh> meshes;  // each welded, lowest corner first, sorted bottom-up
    std::string error;                   // kSameAsInput when meshes holds the input alone
};

// The pieces of more than 3 facets (specks are dropped). A mesh of one piece comes back alone
// with kSameAsInput.
Pieces Split(const geometry::Mesh& mesh, jobs::Progress work = {});
// Every piece; one piece or more than 50 come back as the input alone with kSameAsInput.
Pieces SplitForBaseplate(const geometry::Mesh& mesh);

}  // namespace stiltwork::meshops
