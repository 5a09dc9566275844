/*
 * Builds an octree of triangle indices and walks rays through it leaf by leaf. Divide works down
 * from the root, copying a triangle into every child its box touches, and MergeBack undoes levels
 * that gained nothing. The per-triangle boxes and volumes serve only this build and are freed at
 * its end. The ray queries share March, which finds the leaf at each step and hands every newly
 * entered one to a callback that casts the ray and decides whether to stop.
 */
#include "supports/voxel.hpp"

#include <cmath>
#include <unordered_set>

namespace stiltwork::supports {

using geometry::Boundaries;
using geometry::MaxFloat32;

namespace {

// The slot packs the three halves as 4z + 2x + y, the same formula Find uses to descend. Slot 6 is
// the upper half in Z and X and the lower half in Y.
Boundaries ChildBox(const Voxel& p, int slot) {
    int z = slot / 4, x = (slot / 2) % 2, y = slot % 2;
    Boundaries b;
    b.XMin = x ? p.MeanX : p.Box.XMin;
    b.XMax = x ? p.Box.XMax : p.MeanX;
    b.YMin = y ? p.MeanY : p.Box.YMin;
    b.YMax = y ? p.Box.YMax : p.MeanY;
    b.ZMin = z ? p.MeanZ : p.Box.ZMin;
    b.ZMax = z ? p.Box.ZMax : p.MeanZ;
    return b;
}

// Boxes that merely share a face count as touching, so a triangle lying in a centre plane goes to
// the children on both sides.
bool Touches(const Boundaries& t, const Boundaries& c) {
    return !(t.XMin > c.XMax || t.XMax < c.XMin || t.YMin > c.YMax || t.YMax < c.YMin || t.ZMin > c.ZMax ||
             t.ZMax < c.ZMin);
}

// Gathers into a set because one triangle may sit in several leaves and must come back only once.
void CollectLeaves(Voxel& v, std::unordered_set<std::uint32_t>& out) {
    if (!v.Divided) {
        out.insert(v.Data.begin(), v.Data.end());
        return;
    }
    for (auto& c : v.Voxels) CollectLeaves(*c, out);
}

// Chooses the half of [lo, hi] around mid for c: 0 lower, 1 upper, -1 outside, 2 on the centre.
int Half(float c, float lo, float mid, float hi) {
    if (c < mid) return c >= lo ? 0 : -1;
    if (c > mid) return c <= hi ? 1 : -1;
    return 2;
}

}  // namespace

Octree::Octree(Mesh& mesh) : mesh_(&mesh) {
    mesh.CalcBoundaries();
    std::uint32_t n = mesh.Count();
    root_.Box = mesh.Bounds();
    auto c = root_.Box.Center();
    root_.MeanX = c.X, root_.MeanY = c.Y, root_.MeanZ = c.Z;
    root_.Data.resize(n);
    for (std::uint32_t i = 0; i < n; i++) root_.Data[i] = i;
    triBox_.resize(n);
    triVolume_.resize(n);
    for (std::uint32_t i = 0; i < n; i++) {
        triBox_[i] = mesh.TriBox(i);
        triVolume_[i] = triBox_[i].LengthX() * triBox_[i].LengthY() * triBox_[i].LengthZ();
    }
    // Divide reads the boxes and volumes of all triangles, so both arrays must be complete before
    // it starts.
    Divide(root_);
    retired_.clear();
    retired_.shrink_to_fit();
    triBox_.clear();
    triBox_.shrink_to_fit();
    triVolume_.clear();
    triVolume_.shrink_to_fit();
}

// Turns a divided voxel back into a leaf holding its subtree's triangles, in no particular order.
// The children are moved aside rather than destroyed because calls of Divide further up the stack
// may still refer to them.
void Octree::MergeBack(Voxel& v) {
    if (!v.Divided) return;
    std::unordered_set<std::uint32_t> all;
    CollectLeaves(v, all);
    v.Data.assign(all.begin(), all.end());
    for (auto& c : v.Voxels) {
        c->Data.clear();
        c->Data.shrink_to_fit();
        retired_.push_back(std::move(c));
    }
    v.Voxels.clear();
    v.Divided = false;
}

// Splits a voxel if its stop factor allows, then judges the result and may collapse this level or
// the ones above. After a collapse it returns at once, as v may by then be cut out of the tree.
void Octree::Divide(Voxel& v) {
    v.LenData = int(v.Data.size());
    if (v.LenData == 0) return;
    // With 10000 triangles the factor is 1200 at the root, 144 at depth 1, 17.28 at depth 2 and
    // about 3.1 at depth 3.
    if (v.Depth == 0) v.DivisionStopFactor = 0.12f * float(v.LenData);
    else if (v.Depth <= 2) v.DivisionStopFactor = 0.12f * v.Parent->DivisionStopFactor;
    else v.DivisionStopFactor = float(v.Depth) * 0.5f * 0.12f * v.Parent->DivisionStopFactor;
    // A factor under 8 becomes the largest float, which exceeds any count and leaves the voxel a
    // leaf. In the example above that happens at depth 3, and a root with 66 triangles or fewer
    // (0.12 * 66 = 7.92) is never split.
    if (v.DivisionStopFactor < 8) v.DivisionStopFactor = MaxFloat32;
    if (v.DivisionStopFactor > float(v.LenData)) return;

    v.Voxels.resize(8);
    for (int s = 0; s < 8; s++) {
        auto c = std::make_unique<Voxel>();
        c->Parent = &v;
        c->Box = ChildBox(v, s);
        auto m = c->Box.Center();
        c->MeanX = m.X, c->MeanY = m.Y, c->MeanZ = m.Z;
        c->Idx = s;
        c->Depth = v.Depth + 1;
        c->Data.reserve(v.Data.size() / 4);
        v.Voxels[s] = std::move(c);
    }
    double volSum = 0;
    for (std::uint32_t t : v.Data) {
        volSum += triVolume_[t];
        const Boundaries& tb = triBox_[t];
        for (auto& c : v.Voxels)
            if (Touches(tb, c->Box)) c->Data.push_back(t);
    }
    v.FilledChildsNum = 0;
    // The counts are set for all children before any is divided, because the collapse tests deeper
    // down compare them with their parent's.
    for (auto& c : v.Voxels) {
        c->LenData = int(c->Data.size());
        if (c->LenData > 1) v.FilledChildsNum++;
    }
    v.Divided = true;
    v.Data.clear();
    v.Data.shrink_to_fit();
    double mean = volSum / double(v.LenData);
    // Relates roughly the cube root of the summed box volumes to four times their mean: four
    // triangles with a sum of 8 give about 0.25. Triangles flat along an axis have no box volume,
    // and if all are flat the largest float stands in for a division by zero.
    v.ChildDivisionStopFactor = mean == 0 ? MaxFloat32 : float(std::pow(volSum, 0.3334) / (4.0 * mean));

    Voxel* p = v.Parent;
    Voxel* g = p ? p->Parent : nullptr;
    // The ratios are integer divisions of counts, so "> 0.8" and "> 0.99" both mean the
    // numerator is at least the denominator.
    if (p && g && p->LenData >= g->LenData && v.LenData >= p->LenData) {
        MergeBack(*p);
        MergeBack(*g);
        return;
    }
    if (p && v.LenData >= p->LenData && p->FilledChildsNum > 1) {
        MergeBack(*p);
        return;
    }
    // Past depth 2 a parent always exists. If its child factor is the largest float, the average
    // exceeds any count and this split is undone.
    if (v.Depth > 2 && (p->ChildDivisionStopFactor + v.DivisionStopFactor) / 2 > float(v.LenData)) {
        MergeBack(v);
        return;
    }
    for (int s = 0; s < 8; s++) {
        // Checked on every turn because dividing a child can merge v back, which empties Voxels
        // and would leave the next index out of range.
        if (!v.Divided) break;
        Voxel& c = *v.Voxels[s];
        if (c.Depth >= VoxelMaxDepth) break;
        Divide(c);
    }
}

// Descends to the leaf holding the point. Outside the box Found stays false, and Path may then
// hold part of a descent, so it counts only when Found is true.
VoxelFind Octree::Find(Vertex point) const {
    VoxelFind r;
    const Voxel* v = &root_;
    if (!v->Divided) {
        if (v->Box.IsVertexInside(point)) {
            r.Found = true;
            r.Path.push_back({0, -1});
            r.Triangles = &v->Data;
        }
        return r;
    }
    while (v->Divided) {
        int hz, hx, hy;
        for (;;) {
            hz = Half(point.Z, v->Box.ZMin, v->MeanZ, v->Box.ZMax);
            hx = Half(point.X, v->Box.XMin, v->MeanX, v->Box.XMax);
            hy = Half(point.Y, v->Box.YMin, v->MeanY, v->Box.YMax);
            if (hz < 0 || hx < 0 || hy < 0) return r;
            if (hz != 2 && hx != 2 && hy != 2) break;
            // Exactly on a centre plane: nudge up and choose again at this voxel.
            if (hz == 2) point.Z += 0.001f;
            if (hx == 2) point.X += 0.001f;
            if (hy == 2) point.Y += 0.001f;
        }
        int slot = 4 * hz + 2 * hx + hy;
        r.Path.push_back({v->Depth, slot});
        v = v->Voxels[slot].get();
    }
    r.Found = true;
    r.Triangles = &v->Data;
    return r;
}

// The path identifies a leaf, so several half steps inside the same one cast only once. Misses add
// up over the whole walk and are not reset: after 5 misses before entering the tree, the first one
// after leaving it ends the walk. A zero step starting inside would never leave.
template <class OnLeaf>
void Octree::March(Vertex start, Vertex step, OnLeaf onLeaf) const {
    Vertex w = start;
    Vertex half = step.MulScalar(0.5f);
    VoxelPath last;
    bool any = false;
    int misses = 0;
    for (;;) {
        VoxelFind f = Find(w);
        if (f.Found) {
            any = true;
            if (f.Path != last) {
                if (onLeaf(*f.Triangles)) return;
                last = std::move(f.Path);
            }
        } else {
            misses++;
            if ((misses >= 6 && any) || misses >= 21) return;
        }
        w.AddInPlace(half);
    }
}

VoxelMarch Octree::IntersectFcts(Vertex start, Vertex step, Vertex rayOrigin, RayCast& cast) const {
    VoxelMarch out;
    March(start, step, [&](const std::vector<std::uint32_t>& leaf) {
        bool hit = cast.FastCastHit(rayOrigin, step, 1e6f, leaf);
        out.Triangles.insert(out.Triangles.end(), leaf.begin(), leaf.end());
        if (hit) out.Hits = cast.Hits();
        return hit;
    });
    return out;
}

// Writes to first only when it returns true, so the caller's value survives a miss.
bool Octree::FirstHit(Vertex start, Vertex step, Vertex rayOrigin, RayCast& cast, Hit* first) const {
    bool found = false;
    March(start, step, [&](const std::vector<std::uint32_t>& leaf) {
        if (!cast.FastCastHit(rayOrigin, step, 1e6f, leaf)) return false;
        *first = cast.Hits().front();
        found = true;
        return true;
    });
    return found;
}

bool Octree::DoesIntersectFcts(Vertex start, Vertex step, Vertex rayOrigin, RayCast& cast) const {
    bool found = false;
    March(start, step, [&](const std::vector<std::uint32_t>& leaf) {
        found = cast.DoesIntersect(rayOrigin, step, 1e6f, leaf);
        return found;
    });
    return found;
}

namespace {
// Counts reserved capacity rather than used entries, since that is what the vectors really occupy.
void Walk(const Voxel& v, std::size_t& leaves, std::size_t& bytes) {
    bytes += sizeof(Voxel) + v.Data.capacity() * sizeof(std::uint32_t) + v.Voxels.capacity() * sizeof(void*);
    if (!v.Divided) {
        leaves++;
        return;
    }
    for (auto& c : v.Voxels) Walk(*c, leaves, bytes);
}
}  // namespace

std::size_t Octree::LeafCount() const {
    std::size_t l = 0, b = 0;
    Walk(root_, l, b);
    return l;
}

std::size_t Octree::MemoryBytes() const {
    std::size_t l = 0, b = 0;
    Walk(root_, l, b);
    return b;
}

}  // namespace stiltwork::supports
