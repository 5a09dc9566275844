#pragma once
// How the preview renderer turns geometry into colour: a vertex stage that places a world
// position in clip space and a fragment stage that colours a visible surface point.
#include "geometry/matrix.hpp"
#include "geometry/vertex.hpp"
#include "preview/color.hpp"

namespace stiltwork::preview {

class Shader {
  public:
    virtual ~Shader() = default;
    // The clip-space position (with w) of a world position.
    virtual geometry::VectorW Vertex(geometry::Vertex position) const = 0;
    // The colour at a world position with the surface's unit normal; Discard draws nothing.
    virtual Color Fragment(geometry::Vertex position, geometry::Vertex normal) const = 0;
};

// Ambient, diffuse and specular light from one direction, over a single object colour.
class PhongShader : public Shader {
  public:
    geometry::Matrix Matrix = geometry::Identity;  // projection × view
    geometry::Vertex LightDirection{0.57735026f, 0.57735026f, 0.57735026f};
    geometry::Vertex CameraPosition;
    Color ObjectColor = HexColor(kDefaultObjectColor);
    Color AmbientColor{0.2f, 0.2f, 0.2f, 1};
    Color DiffuseColor{0.8f, 0.8f, 0.8f, 1};
    Color SpecularColor{1, 1, 1, 1};
    float SpecularPower = 32;

    geometry::VectorW Vertex(geometry::Vertex position) const override;
    Color Fragment(geometry::Vertex position, geometry::Vertex normal) const override;
};

}  // namespace stiltwork::preview
