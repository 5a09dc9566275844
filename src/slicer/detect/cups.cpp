// Cups and resin traps from the layers' holes. Holes are compared only with the holes and
// outlines of the adjacent layers, through box tests first; a solidity test samples at most
// 121 points of a hole.
#include "slicer/detect/cups.hpp"

#include <cmath>
#include <map>

#include "core/error.hpp"
#include "slicer/settings_check.hpp"
#include "slicer/slice/slicer.hpp"

namespace stiltwork::slicer::detect {

namespace {

using geometry::Boundary2D;
using geometry::Vertex;

// Even-odd crossing test.
bool InContour(const std::vector<Vertex>& poly, float x, float y) {
    // Follows a ray from the point towards larger X and flips at each edge it crosses. For a
    // square from 0 to 10 and the point (5, 5), the edges at X 0 and 10 span the height, but only
    // the one at 10 lies ahead: one flip, inside. Comparing with > on both ends counts a shared
    // corner once and skips level edges, which would divide by zero. An empty contour gives false.
    bool inside = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Vertex &a = poly[i], &b = poly[j];
        if ((a.Y > y) != (b.Y > y) && x < (b.X - a.X) * (y - a.Y) / (b.Y - a.Y) + a.X) inside = !inside;
    }
    return inside;
}

// Boxes shrunk on every side by a tenth of their own X extent overlap (touching counts).
bool Overlap(const Boundary2D& a, const Boundary2D& b) {
    // Boxes at X 0 to 10 and 8 to 18 shrink to 1 to 9 and 9 to 17 and still touch; at 9 to 19 the
    // second becomes 10 to 18 and no longer does.
    const float sa = (a.XMax - a.XMin) / 10, sb = (b.XMax - b.XMin) / 10;
    return a.XMin + sa <= b.XMax - sb && b.XMin + sb <= a.XMax - sa && a.YMin + sa <= b.YMax - sb &&
           b.YMin + sb <= a.YMax - sa;
}

// Indexes of a hole in the layer list, with layer -1 for none. Sorting by layer first makes the
// maps below go through chains from the lowest start up.
struct HoleRef {
    int layer = -1, poly = -1, hole = -1;
    bool operator<(const HoleRef& o) const { return std::tie(layer, poly, hole) < std::tie(o.layer, o.poly, o.hole); }
    explicit operator bool() const { return layer >= 0; }
};

// Links holes of neighbouring layers into chains, each known by its first hole. Solid material
// under the first hole makes the chain a cup; otherwise the chain is a trap if its end is covered.
// Holds a reference to the layers, which must outlive it.
class Chains {
  public:
    explicit Chains(const std::vector<Layer>& layers) : layers_(layers) {}

    std::vector<Issue> Run() {
        // Goes from the bottom up, because Visit looks up the start of a hole in the layer below,
        // which must be recorded by then.
        for (int i = 0; i < int(layers_.size()); ++i) {
            const auto& polys = layers_[i].Expolygons;
            for (int e = 0; e < int(polys.size()); ++e) {
                for (int k = 0; k < int(polys[e].Holes.size()); ++k) Visit({i, e, k});
            }
        }
        std::vector<Issue> out;
        for (const auto& [start, holes] : cups_) out.push_back(ToIssue("cup", holes));
        for (const auto& [start, holes] : traps_) {
            // The flag is rewritten for each hole of the chain, so the last one visited decides.
            if (closedAbove_[start] && !holes.empty()) out.push_back(ToIssue("trap", holes));
        }
        return out;
    }

  private:
    const Hole& At(HoleRef r) const { return layers_[r.layer].Expolygons[r.poly].Holes[r.hole]; }

    void Visit(HoleRef h) {
        // Nothing lies below the first layer, so its holes start open chains. They are not listed
        // themselves; holes that continue them higher up are.
        if (h.layer == 0) {
            start_[h] = h;
            open_[h] = true;
            return;
        }
        // A hole above another joins its chain, and whether that chain's start was open decides
        // which list it goes to.
        if (HoleRef prev = HoleToHole(At(h), h.layer - 1)) {
            HoleRef s = start_[prev];
            start_[h] = s;
            if (open_[s]) {
                CheckResinTrap(s, h);
            } else {
                cups_[s].push_back(h);
            }
            return;
        }
        start_[h] = h;
        // No hole below: either solid material closes the bottom and a cup begins, or the space
        // below is open and the chain may become a trap.
        if (Check(At(h), h.layer - 1)) {
            open_[h] = false;
            cups_[h].push_back(h);
        } else {
            open_[h] = true;
            CheckResinTrap(h, h);
        }
    }

    void CheckResinTrap(HoleRef s, HoleRef h) {
        traps_[s].push_back(h);
        // In a chain over layers 3, 4 and 5 this tests layers 4, 5 and 6, and the answer for 6
        // remains. A chain that reaches the top layer has nothing above it and counts as open.
        closedAbove_[s] = h.layer + 1 < int(layers_.size()) && Check(At(h), h.layer + 1);
    }

    // The first hole of the layer whose box overlaps the hole's.
    HoleRef HoleToHole(const Hole& hole, int layer) const {
        const auto& polys = layers_[layer].Expolygons;
        for (int e = 0; e < int(polys.size()); ++e) {
            for (int k = 0; k < int(polys[e].Holes.size()); ++k) {
                // Takes the first match in list order, not the one that overlaps most.
                if (Overlap(hole.Box, polys[e].Holes[k].Box)) return {layer, e, k};
            }
        }
        return {};
    }

    // The hole's area is solid in the layer: within the outer contour of the first outline
    // whose box overlaps it (the outline's own holes do not count).
    bool Check(const Hole& hole, int layer) const {
        const Expolygon* p = nullptr;
        for (const auto& e : layers_[layer].Expolygons) {
            if (Overlap(hole.Box, e.Box)) {
                p = &e;
                break;
            }
        }
        // No outline nearby means no solid. Testing the centre first settles many holes without
        // the samples below.
        if (!p || !InContour(p->Contour, hole.Center.X, hole.Center.Y)) return false;
        const Boundary2D& b = hole.Box;
        // An 11 by 11 grid over the hole's box: one 20 mm wide is sampled every 2 mm. Points
        // outside the hole itself don't matter.
        for (int i = 0; i <= 10; ++i) {
            for (int j = 0; j <= 10; ++j) {
                float x = b.XMin + i * (b.XMax - b.XMin) / 10, y = b.YMin + j * (b.YMax - b.YMin) / 10;
                if (InContour(hole.Points, x, y) && !InContour(p->Contour, x, y)) return false;
            }
        }
        // The grid can miss narrow corners, so the hole's own points must lie within the contour
        // too.
        for (const Vertex& v : hole.Points) {
            if (!InContour(p->Contour, v.X, v.Y)) return false;
        }
        return true;
    }

    Issue ToIssue(const char* type, const std::vector<HoleRef>& refs) const {
        Issue issue;
        issue.Type = type;
        for (HoleRef r : refs) {
            issue.Holes.push_back(At(r));
            // A plain sum of areas without the layer height: holes of 10, 12 and 8 give 30.
            issue.Volume += At(r).Area;
        }
        // Needs at least one hole. Run guarantees it: cup lists are created by adding a hole, and
        // empty trap lists are skipped.
        issue.StartCenter = issue.Holes.front().Center;
        issue.EndCenter = issue.Holes.back().Center;
        return issue;
    }

    const std::vector<Layer>& layers_;
    // Maps each visited hole to its chain's first hole, and a first hole to itself. The maps below
    // use those first holes as keys.
    std::map<HoleRef, HoleRef> start_;
    std::map<HoleRef, bool> open_;
    std::map<HoleRef, std::vector<HoleRef>> cups_, traps_;
    std::map<HoleRef, bool> closedAbove_;
};

nlohmann::json VertexJSON(const Vertex& v) { return {{"X", v.X}, {"Y", v.Y}, {"Z", v.Z}}; }

// Twice the signed area.
double Area2(const std::vector<Vertex>& points) {
    // Shoelace sum, in double so that the products lose less precision. A unit square gives 2 or
    // -2 depending on its direction, so callers take the absolute value.
    double a = 0;
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++)
        a += double(points[j].X) * points[i].Y - double(points[i].X) * points[j].Y;
    return a;
}

}  // namespace

// Outlines without area (a sliver of facets cut edge-on) are left out: as a solid they would
// stand in front of the real outline in the tests below.
std::vector<Expolygon> PolygonHoles(const std::vector<Outline>& outlines, float z) {
    // Solid outlines are collected first and holes in a second pass, so a hole finds its outline
    // whatever order they arrive in.
    std::vector<Expolygon> out;
    for (const Outline& o : outlines) {
        if (!o.filled || o.points.size() < 3 || std::fabs(Area2(o.points)) < 1e-8) continue;
        Expolygon e;
        for (const Vertex& v : o.points) {
            e.Contour.push_back({v.X, v.Y, z});
            e.Box.Update(v.X, v.Y);
        }
        out.push_back(std::move(e));
    }
    for (const Outline& o : outlines) {
        if (o.filled || o.points.size() < 3 || std::fabs(Area2(o.points)) < 1e-8) continue;
        Hole h;
        double sx = 0, sy = 0, area = 0;
        for (std::size_t i = 0; i < o.points.size(); ++i) {
            const Vertex& v = o.points[i];
            // The first point pairs with the last one, which closes the outline.
            const Vertex& prev = o.points[(i + o.points.size() - 1) % o.points.size()];
            sx += v.X, sy += v.Y;
            // Adds up to twice the signed area: a 2 by 2 square gives 8 or -8, which is halved to
            // 4 below.
            area += (double(prev.Y) - v.Y) * (double(prev.X) + v.X);
            h.Points.push_back({v.X, v.Y, z});
            h.Box.Update(v.X, v.Y);
        }
        // The mean of the points, not the centre of area: it leans towards sides with many points.
        h.Center = {float(sx / o.points.size()), float(sy / o.points.size()), z};
        h.Area = float(std::fabs(area) / 2);
        for (Expolygon& e : out) {
            // The hole's first point decides. Within nested outlines the hole is copied into each
            // one that contains it, and a hole inside none is dropped.
            if (InContour(e.Contour, o.points[0].X, o.points[0].Y)) e.Holes.push_back(h);
        }
    }
    return out;
}

std::vector<Layer> SliceVector(const geometry::Mesh& mesh, float layerHeight, jobs::Progress progress) {
    if (mesh.Count() == 0) Fail("mesh has no triangle");
    // Written as a negation so that NaN is refused as well.
    if (!(layerHeight > 0)) Fail("layer height must be positive");
    // A copy, since the bounds are computed in place and the slicer then takes the mesh over.
    geometry::Mesh sorted = mesh;
    sorted.CalcBoundaries();
    const float zMin = sorted.ZMin, zMax = sorted.ZMax;
    // Counted before the first cut: a model kilometres high (or so high that adding a layer
    // no longer changes a float32 height) would cut layers for ever.
    const double layerCount = std::floor((double(zMax) - zMin) / layerHeight) + 1;
    if (!(layerCount <= kMaxLayers))
        FailWith(ErrorCode::TooLarge,
                 "layer count must be at most {}, not {:.0f} (a model {} mm high at layers of {} mm)", kMaxLayers,
                 layerCount, double(zMax) - zMin, layerHeight);
    CheckSliceWork(sorted);
    slice::Slicer slicer(std::move(sorted));
    std::vector<Layer> layers;
    std::uint32_t first = 0, last = 0;
    for (int i = 0;; ++i) {
        // Computed from the index and not by adding up, so rounding errors don't pile up with
        // height.
        const float z = zMin + float(i) * layerHeight;
        if (z > zMax) break;
        progress.Set(double(i) / layerCount);
        progress.Check();
        std::tie(first, last) = slicer.AtHeight(z, first, last);
        std::vector<Outline> outlines;
        slicer.CutLayer(
            [&](const slice::Points& loop, bool filled, bool) {
                Outline o;
                o.filled = filled;
                o.points.reserve(loop.size());
                for (const auto& p : loop) o.points.push_back({p.X1, p.Y1, z});
                outlines.push_back(std::move(o));
            },
            i, first, last, z);
        // A layer without outlines is added too: Chains treats neighbouring indexes as
        // neighbouring heights.
        layers.push_back({PolygonHoles(outlines, z)});
    }
    return layers;
}

std::vector<Issue> DetectIssues(const std::vector<Layer>& layers) { return Chains(layers).Run(); }

std::vector<Issue> Detect(const geometry::Mesh& mesh, float layerHeight, jobs::Progress progress) {
    // Slicing gets the first 80 percent of the progress; the search for issues reports nothing
    // until it is done.
    auto layers = SliceVector(mesh, layerHeight, progress.Part(0.8));
    progress.Check();
    auto issues = DetectIssues(layers);
    progress.Set(1);
    return issues;
}

nlohmann::json ToJSON(const std::vector<Issue>& issues) {
    // No issues gives JSON null and not an empty array, so readers have to expect both kinds.
    if (issues.empty()) return nullptr;
    nlohmann::json out = nlohmann::json::array();
    for (const Issue& issue : issues) {
        nlohmann::json holes = nlohmann::json::array();
        for (const Hole& h : issue.Holes) {
            nlohmann::json points = nlohmann::json::array();
            for (const Vertex& v : h.Points) points.push_back(VertexJSON(v));
            holes.push_back({{"center", VertexJSON(h.Center)}, {"area", h.Area}, {"points", points}});
        }
        out.push_back({{"type", issue.Type},
                       {"holes", holes},
                       {"volume", issue.Volume},
                       {"start", VertexJSON(issue.StartCenter)},
                       {"end", VertexJSON(issue.EndCenter)}});
    }
    return out;
}

}  // namespace stiltwork::slicer::detect
