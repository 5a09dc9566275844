// Drain holes by corefinement of the patch around each hole with the hole's cylinder.
//
// The patch is an open piece of the wall (outer and, on a hollowed model, inner surface). Both
// meshes are cut along their intersection curves, which are shared exactly, so the wall's cut
// edges and the hole's wall meet without a gap. What stays: the patch's faces outside the
// cylinder, and the cylinder's faces behind the patch (inside the material), turned to face
// the hole. The cylinder is split by the intersection curves into bands; each band is kept or
// dropped as a whole, by which side of the nearest patch face most of its area lies on.
#include "meshops/drill.hpp"

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/compute_normal.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "meshops/build_volume.hpp"
#include "meshops/degenerate.hpp"

namespace stiltwork::meshops {

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using P3 = K::Point_3;
using V3 = K::Vector_3;
using SM = CGAL::Surface_mesh<P3>;
using geometry::Vertex;

constexpr int kSides = 32;
constexpr float kGrow = 1.25f;   // the patch reaches this many radii from the axis
constexpr float kBeyond = 1.5f;  // and this far beyond the hole's ends, mm
constexpr std::size_t kMaxPatchFacets = 500000;

struct D3 {
    double x = 0, y = 0, z = 0;
    D3() = default;
    D3(double a, double b, double c) : x(a), y(b), z(c) {}
    explicit D3(Vertex v) : x(v.X), y(v.Y), z(v.Z) {}
    D3 operator+(D3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    D3 operator-(D3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    D3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(D3 o) const { return x * o.x + y * o.y + z * o.z; }
    D3 cross(D3 o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double len2() const { return dot(*this); }
};

// The point of triangle abc nearest to p.
D3 ClosestOnTriangle(D3 p, D3 a, D3 b, D3 c) {
    D3 ab = b - a, ac = c - a, ap = p - a;
    double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return a;
    D3 bp = p - b;
    double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return b;
    double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    D3 cp = p - c;
    double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return c;
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    double denom = 1 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// Squared distance between segments pq and rs.
double SegmentSegment2(D3 p, D3 q, D3 r, D3 s) {
    D3 d1 = q - p, d2 = s - r, w = p - r;
    double a = d1.len2(), e = d2.len2(), f = d2.dot(w);
    double t1 = 0, t2 = 0;
    if (a <= 1e-18 && e <= 1e-18) return w.len2();
    if (a <= 1e-18) {
        t2 = std::clamp(f / e, 0.0, 1.0);
    } else {
        double c = d1.dot(w);
        if (e <= 1e-18) {
            t1 = std::clamp(-c / a, 0.0, 1.0);
        } else {
            double b = d1.dot(d2), den = a * e - b * b;
            t1 = den > 0 ? std::clamp((b * f - c * e) / den, 0.0, 1.0) : 0.0;
            t2 = (b * t1 + f) / e;
            if (t2 < 0) t2 = 0, t1 = std::clamp(-c / a, 0.0, 1.0);
            else if (t2 > 1) t2 = 1, t1 = std::clamp((b - c) / a, 0.0, 1.0);
        }
    }
    return ((p + d1 * t1) - (r + d2 * t2)).len2();
}

// The segment pq crosses triangle abc.
bool SegmentCrossesTriangle(D3 p, D3 q, D3 a, D3 b, D3 c) {
    D3 d = q - p, e1 = b - a, e2 = c - a;
    D3 h = d.cross(e2);
    double det = e1.dot(h);
    if (std::fabs(det) < 1e-18) return false;
    double inv = 1 / det;
    D3 s = p - a;
    double u = s.dot(h) * inv;
    if (u < 0 || u > 1) return false;
    D3 qv = s.cross(e1);
    double v = d.dot(qv) * inv;
    if (v < 0 || u + v > 1) return false;
    double t = e2.dot(qv) * inv;
    return t >= 0 && t <= 1;
}

// The triangle comes within r of the segment pq (the capsule around it).
bool NearSegment(D3 p, D3 q, double r, D3 a, D3 b, D3 c) {
    const double r2 = r * r;
    if ((ClosestOnTriangle(p, a, b, c) - p).len2() <= r2) return true;
    if ((ClosestOnTriangle(q, a, b, c) - q).len2() <= r2) return true;
    if (SegmentSegment2(p, q, a, b) <= r2 || SegmentSegment2(p, q, b, c) <= r2 || SegmentSegment2(p, q, c, a) <= r2)
        return true;
    return SegmentCrossesTriangle(p, q, a, b, c);
}

// Vertices by their exact position, so that the cut's corners meet the model's.
struct PositionKey {
    std::uint32_t x, y, z;
    bool operator==(const PositionKey&) const = default;
};
struct PositionHash {
    std::size_t operator()(const PositionKey& k) const {
        return (std::size_t(k.x) * 73856093u) ^ (std::size_t(k.y) * 19349663u) ^ (std::size_t(k.z) * 83492791u);
    }
};
PositionKey Key(Vertex v) {
    PositionKey k;
    std::memcpy(&k.x, &v.X, 4), std::memcpy(&k.y, &v.Y, 4), std::memcpy(&k.z, &v.Z, 4);
    return k;
}

// The frame of a hole's cutting prism: the unit axis from start to end and two unit vectors
// across it.
struct HoleFrame {
    D3 a, axis, u, v;
    double length = 0;
};

HoleFrame FrameOf(const DrainHole& h) {
    HoleFrame f;
    f.a = D3(h.start);
    D3 axis = D3(h.end) - f.a;
    f.length = std::sqrt(axis.len2());
    f.axis = axis * (1 / f.length);
    D3 helper = std::fabs(f.axis.x) < 0.9 ? D3(1, 0, 0) : D3(0, 1, 0);
    f.u = f.axis.cross(helper);
    f.u = f.u * (1 / std::sqrt(f.u.len2()));
    f.v = f.axis.cross(f.u);
    return f;
}

// Whether p lies strictly inside the hole's prism (the kSides-gon of Cylinder between its end
// faces). The prism is convex, so this is a test against its planes, not the ray shooting of a
// general side-of-mesh query (which spun without end on the facets a fine grid leaves on the
// prism's faces).
bool InsidePrism(const DrainHole& h, const HoleFrame& f, D3 p) {
    const D3 d = p - f.a;
    const double t = d.dot(f.axis);
    if (!(t > 0 && t < f.length)) return false;
    const double du = d.dot(f.u), dv = d.dot(f.v);
    const double apothem = double(h.radius) * std::cos(std::numbers::pi / kSides);
    for (int i = 0; i < kSides; ++i) {
        const double mid = 2 * std::numbers::pi * (i + 0.5) / kSides;
        if (du * std::cos(mid) + dv * std::sin(mid) >= apothem) return false;
    }
    return true;
}

SM Cylinder(const DrainHole& h) {
    const HoleFrame frame = FrameOf(h);
    D3 a(h.start), b(h.end);
    const D3 u = frame.u, v = frame.v;
    SM m;
    std::vector<SM::Vertex_index> bottom, top;
    for (int i = 0; i < kSides; ++i) {
        double t = 2 * std::numbers::pi * i / kSides;
        D3 off = u * (h.radius * std::cos(t)) + v * (h.radius * std::sin(t));
        D3 p = a + off, q = b + off;
        bottom.push_back(m.add_vertex(P3(p.x, p.y, p.z)));
        top.push_back(m.add_vertex(P3(q.x, q.y, q.z)));
    }
    auto cb = m.add_vertex(P3(a.x, a.y, a.z));
    auto ct = m.add_vertex(P3(b.x, b.y, b.z));
    for (int i = 0; i < kSides; ++i) {
        int j = (i + 1) % kSides;
        m.add_face(bottom[i], bottom[j], top[j]);
        m.add_face(bottom[i], top[j], top[i]);
        m.add_face(cb, bottom[j], bottom[i]);
        m.add_face(ct, top[i], top[j]);
    }
    if (PMP::volume(m) < 0) PMP::reverse_face_orientations(m);
    return m;
}

// Lets a cancelled job stop the corefinement between its steps (each edge-face intersection,
// each coplanar pair, each face triangulated): the job's Canceled leaves CGAL, whose
// meshes here are the request's own and are dropped.
struct CheckpointVisitor : PMP::Corefinement::Default_visitor<SM> {
    const jobs::Progress* progress = nullptr;
    bool* stopped = nullptr;
    std::shared_ptr<unsigned> steps = std::make_shared<unsigned>(0);

    void Tick() const {
        if (++*steps % 32 != 0) return;
        try {
            progress->Check();
        } catch (...) {
            *stopped = true;
            throw;
        }
    }
    void progress_filtering_intersections(double) const { Tick(); }
    void triangulating_faces_step() const { Tick(); }
    void intersection_of_coplanar_faces_step() const { Tick(); }
    void edge_face_intersections_step() const { Tick(); }
};

// Cuts one hole into the working mesh: its patch is taken out and the cut patch and the hole's
// wall are put back. Throws Error without touching the mesh when the hole cannot be cut.
void CutHole(geometry::Mesh& m, const DrainHole& h, std::size_t number, std::size_t total,
             const jobs::Progress& progress) {
    auto fail = [&](const std::string& why) { Fail("hole {} of {}: {}", number, total, why); };
    D3 a(h.start), b(h.end);
    D3 axis = b - a;
    const double len = std::sqrt(axis.len2());
    axis = axis * (1 / len);
    const D3 pa = a - axis * kBeyond, pb = b + axis * kBeyond;
    const double reach = double(h.radius) * kGrow;
    const double lo[3] = {std::min(pa.x, pb.x) - reach, std::min(pa.y, pb.y) - reach, std::min(pa.z, pb.z) - reach};
    const double hi[3] = {std::max(pa.x, pb.x) + reach, std::max(pa.y, pb.y) + reach, std::max(pa.z, pb.z) + reach};

    // The patch: every facet within reach of the lengthened axis, whether or not a corner lies
    // inside (a large facet that the hole crosses must be cut too).
    std::vector<std::uint32_t> facets;
    for (std::uint32_t f = 0; f < m.Count(); ++f) {
        const Vertex &p0 = m.V[m.T[3 * f]], &p1 = m.V[m.T[3 * f + 1]], &p2 = m.V[m.T[3 * f + 2]];
        if (std::max({p0.X, p1.X, p2.X}) < lo[0] || std::min({p0.X, p1.X, p2.X}) > hi[0] ||
            std::max({p0.Y, p1.Y, p2.Y}) < lo[1] || std::min({p0.Y, p1.Y, p2.Y}) > hi[1] ||
            std::max({p0.Z, p1.Z, p2.Z}) < lo[2] || std::min({p0.Z, p1.Z, p2.Z}) > hi[2])
            continue;
        if (NearSegment(pa, pb, reach, D3(p0), D3(p1), D3(p2))) facets.push_back(f);
    }
    if (facets.empty()) fail("hole is not intersecting the 3D model, hole is not valid");
    // The cut's time and memory follow the patch (252 598 facets: 1.7 s and 250 MB).
    if (facets.size() > kMaxPatchFacets)
        fail(fmt::format("the facets around the hole are {}, more than the {} one hole may cut: drill a smaller hole",
                         facets.size(), kMaxPatchFacets));

    // The patch as a surface, without its degenerate facets (they have no side to cut).
    std::vector<P3> points;
    std::vector<std::array<std::size_t, 3>> polys;
    std::unordered_map<std::uint32_t, std::size_t> soupIndex;
    std::unordered_map<PositionKey, std::uint32_t, PositionHash> byPosition;
    for (std::uint32_t f : facets) {
        auto [p0, p1, p2] = m.Tri(f);
        if (IsDgnrt(p0, p1, p2, 1e-6f)) continue;
        std::array<std::size_t, 3> poly;
        for (int k = 0; k < 3; ++k) {
            std::uint32_t id = m.T[3 * f + k];
            auto [it, added] = soupIndex.try_emplace(id, points.size());
            if (added) {
                const Vertex& p = m.V[id];
                points.emplace_back(p.X, p.Y, p.Z);
                byPosition.try_emplace(Key(p), id);
            }
            poly[k] = it->second;
        }
        polys.push_back(poly);
    }
    if (polys.empty()) fail("hole is not intersecting the 3D model, hole is not valid");
    if (!PMP::is_polygon_soup_a_polygon_mesh(polys)) PMP::orient_polygon_soup(points, polys);
    SM patch;
    PMP::polygon_soup_to_polygon_mesh(points, polys, patch);
    if (PMP::does_self_intersect(patch)) fail("the model's surface crosses itself around the hole");

    SM cyl = Cylinder(h);
    auto ecPatch = patch.add_property_map<SM::Edge_index, bool>("e:cut", false).first;
    auto ecCyl = cyl.add_property_map<SM::Edge_index, bool>("e:cut", false).first;
    bool stopped = false;
    CheckpointVisitor visitor;
    visitor.progress = &progress;
    visitor.stopped = &stopped;
    try {
        PMP::corefine(patch, cyl, CGAL::parameters::edge_is_constrained_map(ecPatch).visitor(visitor),
                      CGAL::parameters::edge_is_constrained_map(ecCyl));
    } catch (const std::exception& e) {
        if (stopped) throw;
        fail(std::string("cannot cut the hole: ") + e.what());
    }
    bool crossed = false;
    for (auto e : cyl.edges()) crossed = crossed || ecCyl[e];
    if (!crossed) {
        log::Add("Hole", log::Debug, "uncut hole", "patch facets", std::to_string(facets.size()), "patch faces",
                 std::to_string(patch.number_of_faces()), "soup", std::to_string(polys.size()), "cylinder faces",
                 std::to_string(cyl.number_of_faces()), "from",
                 fmt::format("{},{},{} to {},{},{}", h.start.X, h.start.Y, h.start.Z, h.end.X, h.end.Y, h.end.Z));
        fail("hole does not cross the model's surface");
    }

    // Bands of the cylinder between intersection curves: kept when behind the wall.
    auto band = cyl.add_property_map<SM::Face_index, std::size_t>("f:band").first;
    const std::size_t bands = PMP::connected_components(cyl, band, CGAL::parameters::edge_is_constrained_map(ecCyl));
    using Primitive = CGAL::AABB_face_graph_triangle_primitive<SM>;
    using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;
    Tree tree(faces(patch).first, faces(patch).second, patch);
    std::vector<double> inside(bands, 0), outside(bands, 0);
    // The side tests below shoot rays per face of the cut meshes: a cancelled task stops them.
    std::size_t tested = 0;
    auto tick = [&] {
        if (++tested % 256 == 0) progress.Check();
    };
    for (auto f : cyl.faces()) {
        tick();
        auto hf = cyl.halfedge(f);
        const P3 &p0 = cyl.point(cyl.source(hf)), &p1 = cyl.point(cyl.target(hf)),
                 &p2 = cyl.point(cyl.target(cyl.next(hf)));
        const P3 c = CGAL::centroid(p0, p1, p2);
        const double area = std::sqrt(CGAL::to_double(CGAL::squared_area(p0, p1, p2)));
        auto [q, pf] = tree.closest_point_and_primitive(c);
        const V3 n = PMP::compute_face_normal(pf, patch);
        ((c - q) * n < 0 ? inside : outside)[band[f]] += area;
    }

    // Patch faces inside the cylinder go.
    const HoleFrame frame = FrameOf(h);
    std::vector<Vertex> corners;
    for (auto f : patch.faces()) {
        tick();
        auto hf = patch.halfedge(f);
        const P3 &p0 = patch.point(patch.source(hf)), &p1 = patch.point(patch.target(hf)),
                 &p2 = patch.point(patch.target(patch.next(hf)));
        const P3 c = CGAL::centroid(p0, p1, p2);
        if (InsidePrism(h, frame, D3(c.x(), c.y(), c.z()))) continue;
        for (const P3* p : {&p0, &p1, &p2}) corners.push_back({float(p->x()), float(p->y()), float(p->z())});
    }
    const std::size_t patchCorners = corners.size();
    for (auto f : cyl.faces()) {
        if (!(inside[band[f]] > outside[band[f]])) continue;
        auto hf = cyl.halfedge(f);
        // Reversed: the hole's wall faces the hole.
        for (auto v : {cyl.source(hf), cyl.target(cyl.next(hf)), cyl.target(hf)}) {
            const P3& p = cyl.point(v);
            corners.push_back({float(p.x()), float(p.y()), float(p.z())});
        }
    }
    if (corners.size() == patchCorners) fail("hole does not reach into the model's material");

    // Put back: the patch's own corners keep their vertices, new corners are added once.
    std::sort(facets.begin(), facets.end(), std::greater<>());
    for (std::uint32_t f : facets) m.Del(f);
    for (std::size_t i = 0; i + 2 < corners.size(); i += 3) {
        std::uint32_t ids[3];
        for (int k = 0; k < 3; ++k) {
            auto [it, added] = byPosition.try_emplace(Key(corners[i + k]), std::uint32_t(m.V.size()));
            if (added) m.V.push_back(corners[i + k]);
            ids[k] = it->second;
        }
        if (ids[0] == ids[1] || ids[1] == ids[2] || ids[0] == ids[2]) continue;
        m.T.insert(m.T.end(), {ids[0], ids[1], ids[2]});
    }
    log::Add("Hole", log::Notice, "hole cut", "patch facets", std::to_string(facets.size()), "new facets",
             std::to_string(corners.size() / 3));
}

}  // namespace

geometry::Mesh DrillHoles(const geometry::Mesh& mesh, std::span<const DrainHole> holes, jobs::Progress progress) {
    for (std::size_t i = 0; i < holes.size(); ++i) {
        const DrainHole& h = holes[i];
        const bool finite = std::isfinite(h.radius) && std::isfinite(h.start.X) && std::isfinite(h.start.Y) &&
                            std::isfinite(h.start.Z) && std::isfinite(h.end.X) && std::isfinite(h.end.Y) &&
                            std::isfinite(h.end.Z);
        if (!finite || h.radius <= 0)
            Fail("hole {} of {}: the radius must be a positive number of millimetres", i + 1, holes.size());
        // A radius far below the mesh's precision makes a cylinder whose sides coincide (the
        // boolean then never ends); one of metres is no drain hole.
        if (!(h.radius >= kMinHoleRadius_mm && h.radius <= kMaxHoleRadius_mm))
            Fail("hole {} of {}: the radius must be between {} and {} mm, not {}", i + 1, holes.size(),
                 kMinHoleRadius_mm, kMaxHoleRadius_mm, h.radius);
        geometry::Boundaries ends;
        ends.Update(h.start);
        ends.Update(h.end);
        try {
            CheckBuildVolume(ends, "the hole's");
        } catch (const Error& e) {
            Fail("hole {} of {}: {}", i + 1, holes.size(), e.what());
        }
        if (h.start.Distance(h.end) < 1e-3f)
            Fail("hole {} of {}: its start and end are the same point", i + 1, holes.size());
    }
    if (holes.size() > kMaxHoles)
        FailWith(ErrorCode::TooLarge, "at most {} holes can be drilled at once, not {}", kMaxHoles, holes.size());
    if (mesh.Count() == 0) Fail("cannot drill: mesh has no triangle");
    geometry::Mesh work = mesh.Clone();
    for (std::size_t i = 0; i < holes.size(); ++i) {
        progress.Check();
        CutHole(work, holes[i], i + 1, holes.size(), progress);
        progress.Set(0.9 * double(i + 1) / double(holes.size()));
    }
    work.SortVertexes();
    work.SortByZ();
    work.CalcBoundaries();
    progress.Set(1);
    return work;
}

DrainHole DrainHoleAt(const geometry::Mesh& mesh, Vertex p, float radius, float depth, float outside) {
    double best = 1e300;
    D3 nearest, normal;
    const D3 q(p);
    for (std::uint32_t f = 0; f < mesh.Count(); ++f) {
        auto [p0, p1, p2] = mesh.Tri(f);
        D3 a(p0), b(p1), c(p2);
        D3 n = (b - a).cross(c - a);
        if (n.len2() <= 0) continue;
        D3 x = ClosestOnTriangle(q, a, b, c);
        double d = (x - q).len2();
        if (d < best) best = d, nearest = x, normal = n * (1 / std::sqrt(n.len2()));
    }
    if (best == 1e300) Fail("cannot place a hole: mesh has no facet with an area");
    D3 s = nearest + normal * outside, e = nearest - normal * depth;
    return {radius, {float(s.x), float(s.y), float(s.z)}, {float(e.x), float(e.y), float(e.z)}};
}

}  // namespace stiltwork::meshops
