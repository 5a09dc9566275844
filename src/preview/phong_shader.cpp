/*
 * Projects vertices through one matrix and lights surface points by the Phong model; both stages
 * only read the shader's fields, so the raster workers can share one instance.
 */
#include "preview/shader.hpp"

#include <algorithm>
#include <cmath>

namespace stiltwork::preview {

geometry::VectorW PhongShader::Vertex(geometry::Vertex position) const {
    return Matrix.MulPositionW(position.VectorW());
}

Color PhongShader::Fragment(geometry::Vertex position, geometry::Vertex normal) const {
    const geometry::Vertex& l = LightDirection;
    float nl = normal.Dot(l);
    float diffuse = std::max(nl, 0.0f);
    Color light = AmbientColor.Add(DiffuseColor.MulScalar(diffuse));
    if (diffuse > 0 && SpecularPower > 0) {
        geometry::Vertex camera = CameraPosition.Sub(position).Normalize();
        geometry::Vertex reflected = normal.MulScalar(2 * nl).Sub(l);
        float specular = std::max(camera.Dot(reflected), 0.0f);
        light = light.Add(SpecularColor.MulScalar(std::pow(specular, SpecularPower)));
    }
    // The whole light sum, highlight included, is tinted by the object colour; at nl = 0.5 the
    // defaults give 0.2 + 0.8 × 0.5 = 0.6 before any highlight.
    return ObjectColor.Mul(light).Min(Color{1, 1, 1, 1}).Alpha(ObjectColor.A);
}

}  // namespace stiltwork::preview
