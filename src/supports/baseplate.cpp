#include "supports/baseplate.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <set>

#include "core/error.hpp"
#include "geometry/manipulate.hpp"
#include "geometry/neighbor.hpp"
#include "supports/convex_hull.hpp"
#include "supports/facet_clusters.hpp"
#include "supports/worker_seats.hpp"

namespace stiltwork::supports {

namespace m = geometry::manipulate;
using geometry::Boundaries;
using geometry::Vertex;

namespace {
// A plate thinner than this bends when it is scraped off the build plate.
constexpr double kLeastPlateMM = 1.0;
// The bottom edge's 45-degree chamfer: less area on the first layer, an edge to lift it by.
constexpr double kChamferMM = 0.5;
// Feet farther apart than this get plates of their own.
constexpr double kLongestLinkMM = 20;
// Feet whose edges are closer than this are linked besides the spanning tree, each to its
// kTouchLinks nearest such feet.
constexpr double kTouchGapMM = 2.5;
constexpr std::size_t kTouchLinks = 2;
}  // namespace

// A maxPieces of 0 means no limit. The early return comes before the size filter, so a mesh that
// is a single piece of 3 facets or fewer is kept even with keepSmall false, while several such
// pieces give an empty list.
std::vector<Mesh> SplitPieces(const Mesh& mesh, bool keepSmall, std::size_t maxPieces) {
    auto groups = ClusterFacets(mesh, {}, geometry::BuildNbrs(mesh));
    if (groups.size() <= 1 || (maxPieces > 0 && groups.size() > maxPieces)) return {mesh.Clone()};
    std::vector<Mesh> out;
    std::vector<Vertex> corners;
    for (const auto& g : groups) {
        if (!keepSmall && g.Facets.size() <= 3) continue;
        corners.clear();
        for (std::uint32_t t : g.Facets)
            for (int k = 0; k < 3; k++) corners.push_back(mesh.Vertex(t, k));
        out.push_back(m::MeshFromVertices(corners));
    }
    return out;
}

namespace {
bool Overlap2D(const Boundaries& a, const Boundaries& b) { return a.IsBox2DIntersect(b); }

// A closed solid of stacked rings of one convex counter-clockwise outline each (points holds
// the rings bottom to top, `size` points each): the bottom ring capped facing down, the top one
// facing up, a band of quads between each ring and the next.
Mesh StackedRings(const std::vector<std::array<double, 3>>& points, std::uint32_t size) {
    const std::uint32_t N = size, top = std::uint32_t(points.size()) - N;
    std::vector<std::array<std::uint32_t, 3>> faces;
    for (std::uint32_t i = 1; i + 1 < N; i++) {
        faces.push_back({0, i + 1, i});                // bottom, facing down
        faces.push_back({top, top + i, top + i + 1});  // top, facing up
    }
    for (std::uint32_t lo = 0; lo < top; lo += N)
        for (std::uint32_t i = 0; i < N; i++) {
            const std::uint32_t j = (i + 1) % N, hi = lo + N;
            faces.push_back({lo + i, lo + j, hi + j});
            faces.push_back({lo + i, hi + j, hi + i});
        }
    // Welded as every built mesh is, without the log line of a finished mesh: a plate has
    // thousands of slabs.
    Mesh m = Mesh::New();
    m.Allocate(std::uint32_t(faces.size()));
    auto at = [&](std::uint32_t i) { return Vertex{float(points[i][0]), float(points[i][1]), float(points[i][2])}; };
    for (std::uint32_t i = 0; i < faces.size(); i++) {
        const Vertex a = at(faces[i][0]), b = at(faces[i][1]), c = at(faces[i][2]);
        m.AddTri(i, a, b, c);
        m.UpdateBoundaries(a, b, c);
    }
    m.QuickFinalize();
    return m;
}
}  // namespace

std::vector<Mesh> Merge2DIntersections(std::vector<Mesh> meshes) {
    std::size_t n = meshes.size();
    // groupOf[i] is the slot of groups that lists mesh i; both change together so that a mesh is
    // in exactly one list. If only meshes 0 and 2 of three overlap, slot 0 holds both, slot 1
    // holds mesh 1 and slot 2 stays empty.
    std::vector<int> groupOf(n, -1);
    std::vector<std::vector<std::size_t>> groups(n);
    for (std::size_t i = 0; i < n; i++) {
        if (groupOf[i] < 0) {
            groupOf[i] = int(i);
            groups[i].push_back(i);
        }
        for (std::size_t j = 0; j < n; j++) {
            if (j == i || !Overlap2D(meshes[i].Bounds(), meshes[j].Bounds())) continue;
            if (groupOf[j] >= 0) {
                if (groupOf[j] == groupOf[i]) continue;
                // i moves into j's group.
                auto& mine = groups[groupOf[i]];
                // mine is still the old list here; if i stayed in it, i would be merged into two
                // results.
                mine.erase(std::remove(mine.begin(), mine.end(), i), mine.end());
                groupOf[i] = groupOf[j];
                groups[groupOf[j]].push_back(i);
            } else {
                groupOf[j] = groupOf[i];
                groups[groupOf[i]].push_back(j);
            }
        }
    }
    std::vector<Mesh> out;
    for (const auto& g : groups) {
        if (g.empty()) continue;
        Mesh merged;
        for (std::size_t k : g) merged.MergeWithBoundaries(meshes[k]);
        out.push_back(std::move(merged));
    }
    return out;
}

void MergeObjectsWithSupports(std::vector<Mesh>& groups, std::vector<Mesh> supports) {
    // Without groups the supports are dropped, and PlatesFor returns an empty mesh.
    if (groups.empty()) return;
    // The boxes are fixed before any merge, so a support that joins a group does not widen its
    // reach for the next one. A support goes to the first group in order that it overlaps.
    std::vector<Boundaries> grown;
    for (auto& g : groups) {
        Boundaries b = g.Bounds();
        grown.push_back(b.Enlarge(5));
    }
    std::vector<bool> taken(supports.size(), false);
    for (std::size_t gi = 0; gi < groups.size(); gi++)
        for (std::size_t s = 0; s < supports.size(); s++)
            if (!taken[s] && Overlap2D(supports[s].Bounds(), grown[gi])) {
                groups[gi].MergeWithBoundaries(supports[s]);
                taken[s] = true;
            }
    for (std::size_t s = 0; s < supports.size(); s++) {
        if (taken[s]) continue;
        Vertex c = supports[s].Bounds().Center();
        std::size_t best = 0;
        float bd = geometry::MaxFloat32;
        for (std::size_t gi = 0; gi < groups.size(); gi++) {
            float d = groups[gi].Bounds().Center().Distance(c);
            if (d < bd) bd = d, best = gi;
        }
        groups[best].MergeWithBoundaries(supports[s]);
    }
}

Mesh GeneratePlate(Mesh group, float height) {
    group.CalcBoundaries();
    if (!(height > 0) || !std::isfinite(height)) Fail("baseplate height must be greater than 0");
    std::vector<HullPoint> pts;
    pts.reserve(group.V.size());
    for (const Vertex& v : group.V) pts.push_back({v.X, v.Y});
    auto hull = ConvexHull(std::move(pts));
    if (hull.size() < 3) Fail("cannot make a baseplate: the footprint has no area");
    std::vector<Vertex> outline;
    for (const auto& p : hull) outline.push_back({float(p.X), float(p.Y), 0});
    float W = group.LengthX(), H = group.LengthY();
    // A footprint without width or depth has no area to enlarge by a ratio: it is refused above
    // (fewer than 3 hull points) or, when only thin, grown by the same 0.2 mm on each side.
    float f = (W > 0 && H > 0) ? ((W + 0.4f) / W + (H + 0.4f) / H) / 2 : 1;
    m::Scale(outline, f);
    // The prism: bottom at 0, top at height, one quad per hull edge.
    std::vector<std::array<double, 3>> P;
    for (const Vertex& v : outline) P.push_back({v.X, v.Y, 0});
    for (const Vertex& v : outline) P.push_back({v.X, v.Y, double(height)});
    return StackedRings(P, std::uint32_t(outline.size()));
}

namespace {

// The convex outline moved inward by d (each edge along its inner normal, corners where the
// moved edges meet); d is first cut to a quarter of the outline's inner size, so a small
// outline keeps its shape.
std::vector<HullPoint> Inset(const std::vector<HullPoint>& hull, double d) {
    const std::size_t n = hull.size();
    double cx = 0, cy = 0;
    for (const auto& p : hull) cx += p.X / double(n), cy += p.Y / double(n);
    double inner = geometry::MaxFloat32;
    for (std::size_t i = 0; i < n; i++) {
        const HullPoint &a = hull[i], &b = hull[(i + 1) % n];
        const double ex = b.X - a.X, ey = b.Y - a.Y, len = std::hypot(ex, ey);
        if (len > 0) inner = std::min(inner, std::fabs((cx - a.X) * ey - (cy - a.Y) * ex) / len);
    }
    d = std::min(d, inner / 4);
    std::vector<HullPoint> out;
    for (std::size_t i = 0; i < n; i++) {
        const HullPoint &p = hull[(i + n - 1) % n], &a = hull[i], &q = hull[(i + 1) % n];
        // Inner normals of the edges p-a and a-q of a counter-clockwise outline.
        auto normal = [](const HullPoint& u, const HullPoint& v) {
            const double ex = v.X - u.X, ey = v.Y - u.Y, len = std::hypot(ex, ey);
            return len > 0 ? HullPoint{-ey / len, ex / len} : HullPoint{0, 0};
        };
        const HullPoint n1 = normal(p, a), n2 = normal(a, q);
        const double k = 1 + n1.X * n2.X + n1.Y * n2.Y;  // the corner moves along n1 + n2 by d / k
        if (!(k > 1e-6)) {
            out.push_back(a);
            continue;
        }
        out.push_back({a.X + (n1.X + n2.X) * d / k, a.Y + (n1.Y + n2.Y) * d / k});
    }
    return out;
}

// A convex slab under the given points: their convex hull grown by 0.2 mm, at least
// kLeastPlateMM thick, its bottom edge chamfered at 45 degrees by up to kChamferMM.
Mesh SlabUnder(std::vector<HullPoint> pts, float height) {
    auto hull = ConvexHull(std::move(pts));
    if (hull.size() < 3) Fail("cannot make a baseplate: the footprint has no area");
    hull = Inset(hull, -0.2);
    const double top = std::max(double(height), kLeastPlateMM);
    const double chamfer = std::min(kChamferMM, top / 2);
    const auto bottom = Inset(hull, chamfer);
    // Rings: the bottom (inset) at 0, the full outline where the chamfer ends, and at the top.
    std::vector<std::array<double, 3>> P;
    for (const auto& p : bottom) P.push_back({p.X, p.Y, 0});
    for (const auto& p : hull) P.push_back({p.X, p.Y, chamfer});
    for (const auto& p : hull) P.push_back({p.X, p.Y, top});
    return StackedRings(P, std::uint32_t(hull.size()));
}

// The slicer chains cut segments by position, so two slabs must not share a corner (their
// loops would cross and one read as a hole): every slab's circles start at an angle of its
// own, `turn` (a share of a side, different for every slab).
void AddCircle(std::vector<HullPoint>& pts, const Foot& f, double turn) {
    constexpr int kSides = 12;
    for (int k = 0; k < kSides; k++) {
        const double a = 2 * 3.141592653589793 * (k + turn) / kSides;
        // The polygon's edges touch the circle rather than cut it.
        const double r = f.R / std::cos(3.141592653589793 / kSides);
        pts.push_back({f.X + r * std::cos(a), f.Y + r * std::sin(a)});
    }
}

double Distance(const Foot& a, const Foot& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

// A square of offsets above this is surely of a distance above d: squares carry a relative
// error of a few 1e-16, so only offsets within the margin need their exact distance.
double Bound(double d) { return d * d * (1 + 1e-9); }

// Prim's shortest spanning tree over the feet, its links no longer than kLongestLinkMM, in the
// order they are taken: each step takes the foot nearest the tree (the lowest index of equally
// near ones). O(n^2), but a foot's distance to the newest one is worked out only when the
// square of their offset says it may beat the foot's best so far.
void SpanningLinks(const std::vector<Foot>& feet, std::vector<std::pair<std::size_t, std::size_t>>& links) {
    const std::size_t n = feet.size();
    // The feet not yet in the tree, side by side in lists of their own (the loop below streams
    // through them once per step); a foot that joins the tree gives its place to the last one.
    std::vector<double> x(n), y(n), best(n, geometry::MaxFloat32);
    std::vector<std::size_t> id(n), from(n, n);
    for (std::size_t i = 0; i < n; i++) x[i] = feet[i].X, y[i] = feet[i].Y, id[i] = i;
    std::size_t left = n, at = 0;  // at: the place of the foot that joins next
    while (left > 0) {
        const std::size_t next = id[at];
        if (from[at] < n && best[at] <= kLongestLinkMM) links.push_back({from[at], next});
        const double nx = x[at], ny = y[at];
        --left;
        x[at] = x[left], y[at] = y[left], best[at] = best[left], id[at] = id[left], from[at] = from[left];
        std::size_t found = left;
        for (std::size_t k = 0; k < left; k++) {
            const double dx = nx - x[k], dy = ny - y[k];
            if (dx * dx + dy * dy <= Bound(best[k])) {
                const double d = std::hypot(dx, dy);
                if (d < best[k]) best[k] = d, from[k] = next;
            }
            if (found == left || best[k] < best[found] || (best[k] == best[found] && id[k] < id[found])) found = k;
        }
        at = found;
    }
}

// Feet whose edges are at most kTouchGapMM apart, each to its kTouchLinks nearest such feet
// (the nearer, then the lower index first), beside the links already found. The feet are filed
// in square cells as wide as the farthest such pair can be apart, so each foot looks only at
// its own cell and the eight around it.
void TouchLinks(const std::vector<Foot>& feet, const WorkerSeats& seats,
                std::vector<std::pair<std::size_t, std::size_t>>& links) {
    const std::size_t n = feet.size();
    double widest = 0;
    for (const Foot& f : feet) widest = std::max(widest, f.R);
    // A little wider than any pair can be apart, so rounding never puts one two cells away.
    const double cell = (2 * widest + kTouchGapMM) * (1 + 1e-6) + 1e-6;
    bool gridded = std::isfinite(cell);
    std::vector<std::pair<std::int64_t, std::int64_t>> cellOf(n);
    for (std::size_t i = 0; i < n && gridded; i++) {
        const double cx = std::floor(feet[i].X / cell), cy = std::floor(feet[i].Y / cell);
        gridded = std::fabs(cx) < 1e15 && std::fabs(cy) < 1e15;
        if (gridded) cellOf[i] = {std::int64_t(cx), std::int64_t(cy)};
    }
    if (!gridded) std::fill(cellOf.begin(), cellOf.end(), std::pair<std::int64_t, std::int64_t>{0, 0});
    std::vector<std::size_t> filed(n);
    for (std::size_t i = 0; i < n; i++) filed[i] = i;
    std::sort(filed.begin(), filed.end(), [&](std::size_t a, std::size_t b) { return cellOf[a] < cellOf[b]; });
    auto firstAt = [&](std::pair<std::int64_t, std::int64_t> c) {
        return std::lower_bound(filed.begin(), filed.end(), c,
                                [&](std::size_t i, const auto& key) { return cellOf[i] < key; });
    };
    // Each foot's nearest feet are found side by side; the links are then taken in foot order.
    std::vector<std::array<std::size_t, kTouchLinks>> nearest(n);
    std::vector<std::size_t> found(n, 0);
    const int workers = int(std::clamp<std::size_t>(n / 256, 1, std::size_t(std::max(1, seats.Count))));
    RunSideBySide(seats, workers, [&](int w) {
        std::vector<std::pair<double, std::size_t>> near;
        for (std::size_t a = n * std::size_t(w) / std::size_t(workers);
             a < n * std::size_t(w + 1) / std::size_t(workers); a++) {
            near.clear();
            const auto [cx, cy] = cellOf[a];
            for (std::int64_t x = cx - 1; x <= cx + 1; x++)
                for (auto it = firstAt({x, cy - 1}), end = firstAt({x, cy + 2}); it != end; ++it) {
                    const std::size_t b = *it;
                    const double reach = feet[a].R + feet[b].R + kTouchGapMM;
                    const double dx = feet[a].X - feet[b].X, dy = feet[a].Y - feet[b].Y;
                    if (b == a || dx * dx + dy * dy > Bound(reach)) continue;
                    const double d = Distance(feet[a], feet[b]);
                    if (d <= reach) near.push_back({d, b});
                }
            found[a] = std::min(near.size(), kTouchLinks);
            std::partial_sort(near.begin(), near.begin() + std::ptrdiff_t(found[a]), near.end());
            for (std::size_t i = 0; i < found[a]; i++) nearest[a][i] = near[i].second;
        }
    });
    std::set<std::pair<std::size_t, std::size_t>> have(links.begin(), links.end());
    for (std::size_t a = 0; a < n; a++)
        for (std::size_t i = 0; i < found[a]; i++) {
            const auto link = std::minmax(a, nearest[a][i]);
            if (have.insert(link).second && !have.count({link.second, link.first})) links.push_back(link);
        }
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> WebLinks(const std::vector<Foot>& feet, const WorkerSeats& seats) {
    std::vector<std::pair<std::size_t, std::size_t>> links;
    SpanningLinks(feet, links);
    // Beside the tree, each foot's few nearest neighbours close the web's loops (a tree alone
    // bends); under a forest of pillars 1.5 mm apart every foot has dozens within reach, and a
    // strip to each would be the whole plate many times over.
    TouchLinks(feet, seats, links);
    return links;
}

Mesh Generate(const Mesh& mesh, std::vector<Mesh> supports, float height, const WorkerSeats& seats) {
    (void)mesh;  // the model stands on its supports, above the plate
    if (!(height > 0) || !std::isfinite(height)) Fail("baseplate height must be greater than 0");
    // Only the support feet need the plate. A slab round them all (or round the model's
    // footprint) is area on the first layer, pull on the film and resin for nothing: the plate
    // is a web instead, a pad under every foot and a strip as wide as the feet between
    // neighbours, with openings between the strips.
    std::vector<Foot> feet;
    for (Mesh& f : supports) {
        f.CalcBoundaries();
        if (f.V.empty()) continue;
        // A foot of no width still gets a pad to stand on.
        feet.push_back({(double(f.XMin) + f.XMax) / 2, (double(f.YMin) + f.YMax) / 2,
                        std::max({double(f.XMax) - f.XMin, double(f.YMax) - f.YMin, 0.5}) / 2});
    }
    const auto links = WebLinks(feet, seats);
    // A strip covers the pads of both its feet: only feet without a strip get a pad of their own
    // (the plate travels to the editor as triangles, thousands of feet under Heavy supports).
    std::vector<bool> linked(feet.size(), false);
    for (auto [a, b] : links) linked[a] = linked[b] = true;
    struct Slab {
        std::size_t a, b;
        bool strip;
    };
    std::vector<Slab> slabs;
    for (std::size_t i = 0; i < feet.size(); i++)
        if (!linked[i]) slabs.push_back({i, i, false});
    for (auto [a, b] : links) slabs.push_back({a, b, true});
    // The slabs are made side by side in runs, each run into a mesh of its own, and appended in
    // order: the same plate as making them one after another.
    constexpr std::size_t kRun = 64;
    const std::size_t runs = (slabs.size() + kRun - 1) / kRun;
    std::vector<Mesh> parts(runs);
    std::atomic<std::size_t> nextRun{0};
    RunSideBySide(seats, int(std::min<std::size_t>(std::size_t(std::max(1, seats.Count)), runs)), [&](int) {
        for (std::size_t r; (r = nextRun++) < runs;)
            for (std::size_t k = r * kRun; k < std::min(slabs.size(), (r + 1) * kRun); k++) {
                // Shares of a side spread evenly and never repeating (the golden ratio's multiples).
                const double turn = std::fmod(double(k + 1) * 0.6180339887498949, 1.0);
                std::vector<HullPoint> pts;
                AddCircle(pts, feet[slabs[k].a], turn);
                if (slabs[k].strip) AddCircle(pts, feet[slabs[k].b], turn);
                parts[r].MergeWithBoundaries(SlabUnder(std::move(pts), height));
            }
    });
    Mesh out;
    std::size_t indices = 0, vertices = 0;
    for (const Mesh& p : parts) indices += p.T.size(), vertices += p.V.size();
    out.T.reserve(indices);
    out.V.reserve(vertices);
    for (const Mesh& p : parts) out.MergeWithBoundaries(p);
    return out;
}

namespace {

Mesh PlatesFor(std::vector<Mesh> pieces, std::vector<Mesh> supports, float height) {
    auto groups = Merge2DIntersections(std::move(pieces));
    MergeObjectsWithSupports(groups, std::move(supports));
    Mesh out;
    for (auto& g : groups) out.MergeWithBoundaries(GeneratePlate(std::move(g), height));
    return out;
}
}  // namespace

Mesh BaseplateFromArrays(const std::vector<Vertex>& vertices, const std::vector<std::uint32_t>& triangles) {
    Mesh plate;
    // Room for every triangle and a weld map that never grows: a plate under Heavy supports
    // has hundreds of thousands of triangles.
    plate.Reserve(std::uint32_t(triangles.size() / 3));
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
        const std::uint32_t a = triangles[i], b = triangles[i + 1], c = triangles[i + 2];
        if (a >= vertices.size() || b >= vertices.size() || c >= vertices.size())
            Fail("baseplate triangle points past its vertices");
        plate.InsertTri(vertices[a], vertices[b], vertices[c]);
    }
    plate.QuickFinalize();
    plate.CalcBoundaries();
    return plate;
}

Mesh OldGenerate(std::vector<Mesh> meshes, const std::vector<std::string>& types, float height) {
    Mesh model;
    std::vector<Mesh> supports;
    for (std::size_t i = 0; i < meshes.size(); i++) {
        if (i < types.size() && types[i] == "object") model.MergeWithBoundaries(meshes[i]);
        else supports.push_back(std::move(meshes[i]));
    }
    std::vector<Mesh> pieces;
    if (model.Count() > 0) pieces = SplitPieces(model, false, 0);
    return PlatesFor(std::move(pieces), std::move(supports), height);
}

}  // namespace stiltwork::supports
