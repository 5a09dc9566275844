// Clearance tests of the tree planner: rays from rings around a head or a bridge, marched
// through the octree, decide whether the solid would touch the model.
#include <algorithm>
#include <cmath>

#include "supports/auto_tree.hpp"
#include "supports/point_ring.hpp"

namespace stiltwork::supports {

using geometry::MaxFloat32;

namespace {

const float kPi = 3.1415927f;

// Not normalized: its length is twice the triangle's area, so callers may use only the sign of a
// dot product with it.
Vertex TriangleNormal(const Mesh& m, std::uint32_t i) {
    auto [a, b, c] = m.Tri(i);
    return b.Sub(a).Cross(c.Sub(a));
}

void KeepNearest(std::optional<Hit>& best, const std::optional<Hit>& h) {
    if (h && (!best || h->Distance < best->Distance)) best = h;
}

// Angle from +Z: 0 is straight up, pi straight down. Rounding can push the quotient just past 1,
// where acos gives NaN, hence the clamp. d must have length.
float PolarOf(Vertex d) { return std::acos(std::clamp(d.Z / d.Length(), -1.0f, 1.0f)); }
float AzimuthOf(Vertex d) { return std::atan2(d.Y, d.X); }

Vertex Direction(float polar, float azimuth) {
    return Vertex{std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar)}
        .Normalize();
}

}  // namespace

// Casts one ray along the head's flank, from a point on the pin ring to its partner on the back
// ring. Coinciding points give no direction and count as no hit.
std::optional<Hit> AutoTree::HitSamplePinhead(RayCast& rc, const Rings& rings, int i, float sd) const {
    Vertex a = rings.Pinring(i), b = rings.Backring(i);
    Vertex u = b.Sub(a);
    float len = u.Length();
    if (!(len > 0)) return std::nullopt;
    u = u.MulScalar(1 / len);
    Hit first;
    if (!Voxel->FirstHit(a, u, a.Add(u.MulScalar(sd)), rc, &first)) return std::nullopt;
    // A normal facing against the ray means it enters the model there, so the hit stands as
    // measured; a positive dot means the ray is leaving.
    if (TriangleNormal(Model, first.PolyIdx).Dot(u) <= 0) return first;  // meets the outside
    // The sample starts inside the model.
    if (first.Distance > rings.Rpin) {
        // Distance 0 wins in KeepNearest and falls below a positive stop. With Rpin 0.2, an exit
        // at 0.3 is blocked.
        first.Distance = 0;  // blocked
        return first;
    }
    Hit again;
    if (!Voxel->FirstHit(a, u, a.Add(u.MulScalar(first.Distance + 2 * sd)), rc, &again)) return std::nullopt;
    return again;
}

std::optional<Hit> AutoTree::HeadWithMesh(RayCast& rc, Vertex p, Vertex d, float rPin, float rBack, float length,
                                          float stop) const {
    // The clearance scales with the back radius: half the configured radius keeps half the
    // configured distance.
    float sd = Config.safetyDistanceMM * rBack / Config.headBackRadiusMM;
    Rings rings(rPin, rBack, sd, length, p, d);
    std::optional<Hit> best;
    for (int i = 0; i < 8; i++) {
        KeepNearest(best, HitSamplePinhead(rc, rings, i, sd));
        // A stop of -1 casts all eight rays. Otherwise the result may be just the first hit found
        // below stop, not the nearest.
        if (stop != -1 && best && best->Distance < stop) break;
    }
    return best;
}

std::optional<Hit> AutoTree::HitSample(RayCast& rc, Vertex s, Vertex d, float r, float sd) const {
    Hit first;
    if (!Voxel->FirstHit(s, d, s.Add(d.MulScalar(r)), rc, &first)) return std::nullopt;
    if (TriangleNormal(Model, first.PolyIdx).Dot(d) <= 0) return first;
    // Leaving the model is tolerated up to this depth: with r 0.5 and sd 0.4, an exit beyond 1.4
    // is blocked.
    if (first.Distance > sd + 2 * r) {
        first.Distance = 0;
        return first;
    }
    Hit again;
    if (!Voxel->FirstHit(s, d, s.Add(d.MulScalar(0.0001f + first.Distance)), rc, &again)) return std::nullopt;
    return again;
}

namespace {
// The distance along d from p at which a way of radius r meets one of the known blocks.
std::optional<float> KnownHit(const std::vector<AutoTree::KnownBlock>& blocked, Vertex p, Vertex d, float r) {
    std::optional<float> best;
    auto keep = [&](float t) {
        if (!best || t < *best) best = t;
    };
    const float len = d.Length();
    if (!(len > 0)) return best;
    // Unit length makes t below a true distance and the dot product a cosine.
    d = d.MulScalar(1 / len);
    for (const AutoTree::KnownBlock& b : blocked) {
        if (b.R > 0) {
            const float top = b.Start.Z - b.Distance;
            // A block with a radius is a level disc at height top, met only from above by a
            // descending way.
            if (!(d.Z < 0) || p.Z < top) continue;
            // From Z 10 to a top at 4 with d.Z -0.6, t is 10.
            const float t = (p.Z - top) / -d.Z;
            const Vertex q = p.Add(d.MulScalar(t));
            if (std::hypot(q.X - b.Start.X, q.Y - b.Start.Y) < b.R + r) keep(t);
        } else if (b.Start.Distance(p) < 1e-3f && b.Dir.Dot(d) > 0.9999f) {
            // A block without a radius repeats an earlier result for the same start and nearly the
            // same direction, within about 0.8 degrees when b.Dir is a unit vector; r plays no
            // part.
            keep(b.Distance);
        }
    }
    return best;
}
}  // namespace

std::optional<Hit> AutoTree::BridgeWithMesh(RayCast& rc, Vertex p, Vertex d, float r, float stop) const {
    float sd = Config.safetyDistanceMM * r / Config.headBackRadiusMM;
    PointRing ring(10, d);
    std::optional<Hit> best;
    if (auto t = KnownHit(Blocked, p, d, r)) {
        Hit h;
        h.Mesh = &Model;
        h.Distance = *t;
        h.Intersection = p.Add(d.MulScalar(*t));
        best = h;
        if (stop != -1 && *t < stop) return best;
    }
    // Index -1 is the axis itself, then ten ring points at r + sd around it.
    for (int i = -1; i < 10; i++) {
        Vertex s = i < 0 ? p : ring.Get(i, p, r + sd);
        KeepNearest(best, HitSample(rc, s, d, r, sd));
        if (stop != -1 && best && best->Distance < stop) break;
    }
    return best;
}

bool AutoTree::BridgeWithMeshIsHit(RayCast& rc, Vertex p, Vertex d, float r) const {
    // A known block counts here at whatever distance it lies.
    if (KnownHit(Blocked, p, d, r)) return true;
    float sd = Config.safetyDistanceMM * r / Config.headBackRadiusMM;
    PointRing ring(10, d);
    for (int i = -1; i < 10; i++) {
        Vertex s = i < 0 ? p : ring.Get(i, p, r + sd);
        if (Voxel->DoesIntersectFcts(s, d, s.Add(d.MulScalar(r)), rc)) return true;
    }
    return false;
}

std::optional<Vertex> AutoTree::OptimizeBridge(RayCast& rc, Vertex junction, Vertex dir, float r) const {
    float p0 = PolarOf(dir), a0 = AzimuthOf(dir);
    // Comes to half of bridgeSlope.
    float sp = ((kPi + Config.bridgeSlope) - (kPi - Config.bridgeSlope)) / 4;
    float sa = 2 * kPi / 8;
    for (int i = 0; i <= 1; i++)
        for (int j = 0; j <= 3; j++) {
            // Leaves polar offsets of one step and azimuth offsets of 45, 90 and 135 degrees, each
            // both ways: twelve directions, of which the first clear one is returned.
            if (i == 0 || j == 0) continue;
            for (float t : {p0 + sp * i, p0 - sp * i})
                for (float u : {a0 + sa * j, a0 - sa * j}) {
                    Vertex d = Direction(t, u);
                    if (!BridgeWithMeshIsHit(rc, junction, d, r)) return d;
                }
        }
    return std::nullopt;
}

}  // namespace stiltwork::supports
