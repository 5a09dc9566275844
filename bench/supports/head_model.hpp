#pragma once
// The support benchmarks' model: head.stl scaled by 0.18, sorted and lifted 5 mm, loaded once,
// and the support points the generator places on it.
#include <cstddef>
#include <vector>

#include "io/load_type.hpp"
#include "supports/auto_tree.hpp"
#include "supports/point_generator.hpp"

namespace stiltwork::supports::bench {

inline Mesh& HeadModel() {
    static Mesh m = [] {
        Mesh h = io::LoadType("/usr/share/opencascade/data/stl/head.stl", "stl");
        for (auto& v : h.V) v = v.MulScalar(0.18f);
        h.SortVertexes();
        h.SortByZ();
        h.CalcBoundaries();
        h.ApplyMinZ(5);
        h.CalcBoundaries();
        return h;
    }();
    return m;
}

// The generator's points as the planner takes them; newIslands marks every one as starting an
// island.
inline std::vector<SupportPoint> HeadSupportPoints(Mesh& m, bool newIslands) {
    auto a = PointGenerator(m, 2, 45, 0.5f, 0.2f).Execute();
    std::vector<SupportPoint> out;
    for (std::size_t i = 0; i < a.Points.size(); i++) {
        SupportPoint s;
        s.ID = int(i);
        s.HeadFrontRadius = 0.2f;
        s.IsNewIsland = newIslands;
        s.X = a.Points[i].Position.X, s.Y = a.Points[i].Position.Y, s.Z = a.Points[i].Position.Z;
        s.Nx = a.Points[i].Normal.X, s.Ny = a.Points[i].Normal.Y, s.Nz = a.Points[i].Normal.Z;
        out.push_back(s);
    }
    return out;
}

}  // namespace stiltwork::supports::bench
