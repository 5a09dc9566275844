#pragma once
// A flat plate under models and their supports: models are split into pieces, pieces whose
// footprints overlap are grouped, supports go to the nearest group, and every group gets a
// prism whose outline is the convex hull of its footprint grown by about 0.2 mm.
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "geometry/mesh.hpp"
#include "supports/worker_seats.hpp"

namespace stiltwork::supports {

using geometry::Mesh;

// Connected pieces. keepSmall false drops pieces of 3 facets or fewer; maxPieces > 0 returns
// the input alone when there are more pieces than that. One piece: the input alone.
std::vector<Mesh> SplitPieces(const Mesh& mesh, bool keepSmall, std::size_t maxPieces);

// Meshes merged into groups by overlapping footprints (touching counts).
std::vector<Mesh> Merge2DIntersections(std::vector<Mesh> meshes);
// Supports merged into the groups whose footprint, grown by 5 mm, they overlap; the others to
// the group with the nearest box centre.
void MergeObjectsWithSupports(std::vector<Mesh>& groups, std::vector<Mesh> supports);
// The plate of one group.
Mesh GeneratePlate(Mesh group, float height);

// The tree-support base under the support feet (supports: the pedestal solids) alone, the
// model standing above it: a web of strips between neighbouring feet (a shortest spanning
// tree, links up to 20 mm, and each foot's two nearest feet less than 2.5 mm away) and a pad
// under every foot no strip reaches, each a convex slab grown by 0.2 mm, at least 1 mm thick,
// its bottom edge chamfered by 0.5 mm at 45 degrees. The slabs overlap; slicing paints their
// union. The slabs are made side by side on the seats; the plate is the same whatever their
// number.
Mesh Generate(const Mesh& mesh, std::vector<Mesh> supports, float height, const WorkerSeats& seats = ProcessSeats());

// A support foot on the plate: its centre and the radius of its pad.
struct Foot {
    double X = 0, Y = 0, R = 0;
};
// The web's links between feet (indices into feet), in the order they are made into strips:
// first a shortest spanning tree (links up to 20 mm, in the order the tree takes them; of
// equally near feet the lowest index first), then each foot's two nearest feet whose edges are
// less than 2.5 mm apart (the nearer, then the lower index first) where not linked already.
// The same links whatever the number of seats.
std::vector<std::pair<std::size_t, std::size_t>> WebLinks(const std::vector<Foot>& feet,
                                                          const WorkerSeats& seats = WorkerSeats{});

// The baseplate request: meshes of type "object" are the models, the others supports, and
// every group of overlapping footprints gets a prism of its own (GeneratePlate). Generate is
// the newer plate of tree supports; both build their slabs through one ring stacker.
Mesh OldGenerate(std::vector<Mesh> meshes, const std::vector<std::string>& types, float height);

// The baseplate as a support structure carries it ("baseV", "baseT": vertices, and three
// corner indices per triangle) made a mesh again, with its bounds. Error when an index points
// past the vertices.
Mesh BaseplateFromArrays(const std::vector<geometry::Vertex>& vertices, const std::vector<std::uint32_t>& triangles);

}  // namespace stiltwork::supports
