/*
 * Casts a segment against mesh triangles one by one, with no spatial index. Each cast clears the
 * hit list and stores a normalised ray, then tests the whole mesh or the listed triangles. The
 * segment test yields a fraction, which becomes a point, a distance and a side. Results stay in
 * the object, so the next cast overwrites them.
 */
#include "supports/ray_cast.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"

namespace stiltwork::supports {

Ray Ray::Make(Vertex origin, Vertex direction, float distance) {
    float len = direction.Length();
    if (!(len > 0) || !std::isfinite(len)) Fail("ray direction arrow must have a valid length");
    return Ray{origin, direction.MulScalar(1.0f / len), distance};
}

// Divides only after a hit is certain, so t, v and w stay scaled by dd. From (0.25, 0.25, 1) down
// 2 mm onto (0,0,0), (1,0,0), (0,1,0): dd = 2, t = 1, v = w = 0.5, so the fraction is 0.5.
bool SegmentHitsTriangle(Vertex p, Vertex d, float l, Vertex a, Vertex b, Vertex c, float* fraction) {
    Vertex q = p.Add(d.MulScalar(l));
    Vertex ab = b.Sub(a), ac = c.Sub(a);
    Vertex n = ab.Cross(ac);
    Vertex qp = p.Sub(q);
    float dd = qp.Dot(n);
    if (dd <= 0) return false;  // the segment does not run against the front side
    Vertex ap = p.Sub(a);
    float t = ap.Dot(n);
    if (t < 0 || t > dd) return false;
    Vertex e = qp.Cross(ap);
    float v = ac.Dot(e);
    if (v < 0 || v > dd) return false;
    float w = -ab.Dot(e);
    // The bounds are inclusive, so a ray through a shared edge can hit both triangles.
    if (w < 0 || v + w > dd) return false;
    *fraction = t / dd;
    return true;
}

bool RayCast::TestTriangle(std::uint32_t i, bool record) {
    if (f_ < FaceFront || f_ > FaceBoth) return false;
    const Vertex& a = m_->Vertex(i, 0);
    const Vertex& b = m_->Vertex(i, 1);
    const Vertex& c = m_->Vertex(i, 2);
    float fr = 0;
    int side = 0;
    // The back side is the same test with the winding reversed, which flips the normal.
    if ((f_ == FaceFront || f_ == FaceBoth) && SegmentHitsTriangle(r_.Origin, r_.Direction, r_.Distance, a, b, c, &fr))
        side = FaceFront;
    else if ((f_ == FaceBack || f_ == FaceBoth) &&
             SegmentHitsTriangle(r_.Origin, r_.Direction, r_.Distance, c, b, a, &fr))
        side = FaceBack;
    if (side == 0) return false;
    if (record) {
        Vertex at = r_.Origin.Add(r_.Direction.MulScalar(r_.Distance * fr));
        hits_.push_back(Hit{m_, i, at, r_.Project(at), side});
    }
    return true;
}

void RayCast::SortHits() {
    std::sort(hits_.begin(), hits_.end(), [](const Hit& x, const Hit& y) { return x.Distance < y.Distance; });
}

const std::vector<Hit>& RayCast::Cast(Vertex origin, Vertex direction, float distance) {
    hits_.clear();
    r_ = Ray::Make(origin, direction, distance);
    for (std::uint32_t i = 0, n = m_->Count(); i < n; i++) TestTriangle(i, true);
    SortHits();
    return hits_;
}

bool RayCast::FastCastHit(Vertex origin, Vertex direction, float distance, std::span<const std::uint32_t> triangles) {
    hits_.clear();
    r_ = Ray::Make(origin, direction, distance);
    for (std::uint32_t i : triangles) TestTriangle(i, true);
    SortHits();
    return !hits_.empty();
}

// Stops early, so which triangle was hit is not kept and Hits() is left empty.
bool RayCast::DoesIntersect(Vertex origin, Vertex direction, float distance, std::span<const std::uint32_t> triangles) {
    hits_.clear();
    r_ = Ray::Make(origin, direction, distance);
    for (std::uint32_t i : triangles)
        if (TestTriangle(i, false)) return true;
    return false;
}

}  // namespace stiltwork::supports
