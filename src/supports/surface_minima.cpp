#include "supports/surface_minima.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace stiltwork::supports {

namespace {

int Find(std::vector<int>& parent, int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

}  // namespace

std::vector<AutoPoint> SurfaceMinima(const Mesh& mesh) {
    const std::size_t nv = mesh.V.size();
    std::vector<AutoPoint> out;
    if (nv == 0) return out;
    // Vertices at one height joined by an edge form one patch (a flat underside, a level rim).
    const float flat = 1e-5f;
    std::vector<int> parent(nv);
    std::iota(parent.begin(), parent.end(), 0);
    for (std::uint32_t t = 0; t < mesh.Count(); t++)
        for (int e = 0; e < 3; e++) {
            std::uint32_t a = mesh.VertexID(t, e), b = mesh.VertexID(t, (e + 1) % 3);
            if (std::fabs(mesh.V[a].Z - mesh.V[b].Z) <= flat) {
                int ra = Find(parent, int(a)), rb = Find(parent, int(b));
                if (ra != rb) parent[ra] = rb;
            }
        }
    // A patch is a minimum when no edge leads from it downwards, and it faces down when the
    // triangles around it do on the whole.
    std::vector<char> lower(nv, 0), used(nv, 0);
    std::vector<Vertex> normal(nv);
    for (std::uint32_t t = 0; t < mesh.Count(); t++) {
        auto [a, b, c] = mesh.Tri(t);
        Vertex n = b.Sub(a).Cross(c.Sub(a));
        for (int e = 0; e < 3; e++) {
            std::uint32_t u = mesh.VertexID(t, e), v = mesh.VertexID(t, (e + 1) % 3);
            int ru = Find(parent, int(u)), rv = Find(parent, int(v));
            used[ru] = 1;
            normal[ru].AddInPlace(n);
            if (ru == rv) continue;
            if (mesh.V[v].Z < mesh.V[u].Z) lower[ru] = 1;
            if (mesh.V[u].Z < mesh.V[v].Z) lower[rv] = 1;
        }
    }
    // The patch's middle: the mean of its vertices, and the vertex nearest to it.
    std::vector<Vertex> mean(nv);
    std::vector<int> count(nv, 0);
    for (std::size_t v = 0; v < nv; v++) {
        int r = Find(parent, int(v));
        if (!used[r] || lower[r]) continue;
        mean[r].AddInPlace(mesh.V[v]);
        count[r]++;
    }
    std::vector<int> best(nv, -1);
    std::vector<float> bestD(nv, 0);
    for (std::size_t v = 0; v < nv; v++) {
        int r = Find(parent, int(v));
        if (!count[r]) continue;
        Vertex m = mean[r].MulScalar(1.0f / float(count[r]));
        float d = mesh.V[v].Distance(m);
        if (best[r] < 0 || d < bestD[r]) best[r] = int(v), bestD[r] = d;
    }
    for (std::size_t r = 0; r < nv; r++) {
        if (best[r] < 0) continue;
        float len = normal[r].Length();
        if (!(len > 0)) continue;
        Vertex n = normal[r].MulScalar(1 / len);
        if (!(n.Z < 0)) continue;  // material below: a hollow in a top face, not a start
        out.push_back({mesh.V[best[r]], n});
    }
    std::sort(out.begin(), out.end(),
              [](const AutoPoint& a, const AutoPoint& b) { return a.Position.Z < b.Position.Z; });
    return out;
}

}  // namespace stiltwork::supports
