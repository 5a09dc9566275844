#pragma once
// Cups and resin traps: cavities that hold resin or suck on the film as a model is printed
// layer by layer. The model is cut into thin layers, each layer's holes are found, holes are
// chained from layer to layer, and each chain is classified: a "cup" starts over solid material
// (its bottom is closed); a "trap" starts open below and ends under solid material.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/job.hpp"
#include "geometry/boundaries.hpp"
#include "geometry/mesh.hpp"

namespace stiltwork::slicer::detect {

struct Hole {
    geometry::Vertex Center;  // mean X and Y of its points, the layer height as Z
    geometry::Boundary2D Box;
    float Area = 0;                        // mm²
    std::vector<geometry::Vertex> Points;  // the outline at the layer height
};

struct Expolygon {
    geometry::Boundary2D Box;
    std::vector<geometry::Vertex> Contour;  // a solid outline
    std::vector<Hole> Holes;                // holes inside it
};

struct Layer {
    std::vector<Expolygon> Expolygons;
};

struct Issue {
    std::string Type;         // "cup" or "trap"
    std::vector<Hole> Holes;  // the chain, bottom to top
    float Volume = 0;         // the sum of the chain's hole areas, mm² (not times the layer height)
    geometry::Vertex StartCenter, EndCenter;
};

// Layers at ZMin, ZMin + h, … up to ZMax. Throws Error "mesh has no triangle" for an empty mesh.
std::vector<Layer> SliceVector(const geometry::Mesh& mesh, float layerHeight, jobs::Progress progress = {});

// Solid outlines become expolygons; each hole goes to every expolygon whose contour holds its
// first point.
struct Outline {
    std::vector<geometry::Vertex> points;
    bool filled = false;
};
std::vector<Expolygon> PolygonHoles(const std::vector<Outline>& outlines, float z);

// Every cup chain, then every trap chain that is covered above.
std::vector<Issue> DetectIssues(const std::vector<Layer>& layers);
std::vector<Issue> Detect(const geometry::Mesh& mesh, float layerHeight, jobs::Progress progress = {});

// [{"type", "holes": [{"center": {"X","Y","Z"}, "area", "points": [...]}], "volume", "start",
// "end"}], or null without issues.
nlohmann::json ToJSON(const std::vector<Issue>& issues);

}  // namespace stiltwork::slicer::detect
