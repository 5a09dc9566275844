/*
 * Cuts a Z range into even slabs and files each triangle into every slab it reaches, then does the
 * same with thinner sub-slabs inside each occupied slab. Initiate must run with fill set before
 * AddSubCellsByDistance, which works from the slabs' Items and skips empty slabs. Triangles are
 * kept by number only, so both calls need the same mesh.
 */
#include "supports/grid_1d.hpp"

#include <algorithm>

#include "supports/grid_axis.hpp"

namespace stiltwork::supports {

Grid1D Grid1D::Initiate(const geometry::Mesh& mesh, int groupId, std::span<const std::uint32_t> facets, bool fill,
                        const geometry::Boundaries& box) {
    Grid1D g;
    g.Box = groupId == -1 ? mesh.Bounds() : box;
    g.Num = GridDivisions(g.Box.LengthZ());
    auto spans = EvenSpans(g.Box.ZMin, g.Box.ZMax, g.Num);
    g.Cells.resize(g.Num);
    for (int i = 0; i < g.Num; i++) {
        g.Cells[i].Pos = i;
        g.Cells[i].MinZ = spans[i].Min;
        g.Cells[i].MaxZ = spans[i].Max;
    }
    if (!fill) return g;
    auto put = [&](std::uint32_t t) {
        for (auto& c : g.Cells)
            if (TriangleInSlab(mesh, t, c.MinZ, c.MaxZ)) c.Items.push_back(t);
    };
    if (groupId == -1)
        for (std::uint32_t t = 0, n = mesh.Count(); t < n; t++) put(t);
    else
        for (std::uint32_t t : facets) put(t);
    return g;
}

void Grid1D::AddSubCellsByDistance(const geometry::Mesh& mesh, float height) {
    for (auto& c : Cells) {
        if (c.Items.empty()) continue;
        // A slab 1 high with height 0.3 gets int(3.33) = 3 sub-slabs of about 0.33; truncation
        // keeps them no thinner than height unless the slab itself is.
        int n = std::max(1, int((c.MaxZ - c.MinZ) / height));
        auto spans = EvenSpans(c.MinZ, c.MaxZ, n);
        c.SubHghtNum = n;
        c.SubCells.resize(n);
        for (int i = 0; i < n; i++) {
            auto& s = c.SubCells[i];
            s.ParentPos = c.Pos;
            s.Pos = i;
            s.MinZ = spans[i].Min;
            s.MaxZ = spans[i].Max;
        }
        // Triangles are few per sub-slab; find the first sub-slab by height instead of testing
        // them all.
        float h = (c.MaxZ - c.MinZ) / float(n);
        for (std::uint32_t t : c.Items) {
            auto [z0, z1, z2] = mesh.TriZ(t);
            float top = std::max(z1, z2);
            // One sub-slab early, as room for rounding: z0 at 0.7 above the slab floor with h 0.25
            // gives int(2.8) - 1 = 1. A triangle that starts below the slab is clamped to 0.
            int first = h > 0 ? std::clamp(int((z0 - c.MinZ) / h) - 1, 0, n - 1) : 0;
            for (int i = first; i < n; i++) {
                auto& s = c.SubCells[i];
                if (s.MinZ > top) break;
                if (!(z0 > s.MaxZ)) s.Items.push_back(t);
            }
        }
    }
}

}  // namespace stiltwork::supports
