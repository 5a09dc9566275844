#include "slicer/slice/slicer.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>

#include "core/log.hpp"
#include "slicer/slice/layer_index.hpp"

namespace stiltwork::slicer::slice {
namespace {

float Z0(const geometry::Tris& t, std::uint32_t i) { return t.V[t.T[3 * std::size_t(i)]].Z; }

// Relative equality of two coordinates, for vertices that should have been welded.
bool AlmostEqual(float a, float b) {
    if (a == b) return true;
    const float diff = std::abs(a - b);
    const float sum = std::abs(a) + std::abs(b);
    // Against zero the ratio below would be 1 whatever the other value, so only a difference under
    // about 1e-42 passes: 0 and 1e-6 count as different.
    if (a == 0 || b == 0 || sum < FLT_MIN) return diff < 1e-4f * FLT_MIN;
    // The allowed gap grows with the coordinates: 100 and 100.01 give 0.01 / 200.01, about 5e-5,
    // and match; 100 and 100.03 give about 1.5e-4 and do not.
    return diff / std::min(sum, FLT_MAX) < 1e-4f;
}

bool AlmostEqual(const geometry::Vertex& a, const geometry::Vertex& b) {
    return AlmostEqual(a.X, b.X) && AlmostEqual(a.Y, b.Y) && AlmostEqual(a.Z, b.Z);
}

// Both ends count and may come in either order, so an edge that only touches the plane with one
// end still spans it.
bool Between(float z, float a, float b) { return (z >= a && z <= b) || (z >= b && z <= a); }

// The plane crosses an edge when one end is at or below it and the other above, by the rule
// that picks the cut triangles (a corner on the plane counts as below). An edge from a corner
// on the plane down to one below it only touches the plane: taken as crossed, it lets the walk
// go round that corner through the triangles that meet there and close a loop of nothing,
// leaving the outline that passes through the corner open.
bool Crosses(float z, float a, float b) { return (a <= z) != (b <= z); }

}  // namespace

std::pair<std::uint32_t, std::uint32_t> Slicer::AtHeight(float z, std::uint32_t first, std::uint32_t last) const {
    const std::uint32_t n = mesh_->Count();
    // first lands on the last triangle that ends below z, not the one after it: with 5, 6 and 7
    // below z and 8 reaching it, first becomes 7. The scan stops at the first triangle that
    // reaches z, so shorter ones behind it stay in the window.
    for (std::uint32_t i = first; i <= last && i < n && mesh_->BiggestZ(i) < z; ++i) first = i;
    for (std::uint32_t i = last; i < n && Z0(*mesh_, i) <= z + 0.2f; ++i) last = i;
    return {first, last};
}

std::pair<std::uint32_t, std::uint32_t> Slicer::AtHeightBiDir(float z, std::uint32_t first, std::uint32_t last) const {
    std::tie(first, last) = AtHeight(z, first, last);
    const std::uint32_t n = mesh_->Count();
    // Ends at the first triangle that tops out at or below z; taller ones numbered before that one
    // are not looked for.
    for (std::uint32_t i = first; i > 0 && i < n && mesh_->BiggestZ(i) > z; --i) first = i;
    return {first, last};
}

std::vector<std::uint32_t> Slicer::SelectTris(float z, std::uint32_t first, std::uint32_t last) const {
    std::vector<std::uint32_t> out;
    const std::uint32_t n = mesh_->Count();
    for (std::uint32_t i = first; i <= last && i < n; ++i) {
        // Pushed in index order, which gives CompareTrisDetails the ascending lists its merge
        // needs.
        if (CutsTriangle(*mesh_, i, z)) out.push_back(i);
    }
    return out;
}

Slicer::Connection Slicer::IsConnected(const LayerIndex& index, std::uint32_t a, std::uint32_t b, float z) const {
    if (a == b) return {};
    // Corners are compared by position (the index's corner numbers), so a mesh whose triangles
    // carry vertices of their own walks exactly like the same mesh welded.
    const std::uint32_t* A = index.Corners(a);
    const std::uint32_t* B = index.Corners(b);
    int fi = -1, fj = -1;
    float fz = 0;
    for (int i = 0; i < 3; ++i) {
        // Every edge of a that the plane can cross holds corner 0 or corner 1.
        if (i == 2 && fi < 0) return {};
        for (int j = 0; j < 3; ++j) {
            if (A[i] != B[j]) continue;
            if (fi < 0) {
                fi = i;
                fj = j;
                fz = mesh_->Vertex(a, i).Z;
                continue;
            }
            // The same edge at the same corner positions: a duplicate of a, not a neighbour.
            if (fi == fj && i == j) return {};
            const int third = 3 - fj - j;
            if (third < 0 || third > 2) return {};  // a degenerate triangle repeats a corner
            return {Crosses(z, fz, mesh_->Vertex(a, i).Z), third};
        }
    }
    return {};
}

Slicer::Step Slicer::TriMatchFind(const LayerIndex& index, std::uint32_t a, int from, float z) const {
    Step step;
    auto across = [&](std::uint32_t vertex) {
        return index.Find(vertex, [&](std::uint32_t c) {
            const Connection con = IsConnected(index, a, c, z);
            if (!con.connected) return false;
            step = {true, c, con.third};
            return true;
        });
    };
    const std::uint32_t* A = index.Corners(a);
    if (from < 0) {
        // With no entry edge known, two lookups are enough: each of a triangle's three edges holds
        // corner 0 or corner 1.
        if (!across(A[0])) across(A[1]);
    } else {
        // from is the corner opposite the edge the walk came in by. Both other edges meet there,
        // so this one lookup covers every way out.
        across(A[from]);
    }
    return step;
}

// Corner ia of a and corner jb of b are taken to coincide. The result is the shortest distance
// from the far end of a crossing edge of a to either other corner of b. Only a's edges are tested
// against the plane, so swapping the triangles can change the result.
float Slicer::ClosestPoint(std::uint32_t a, std::uint32_t b, int ia, int jb, float z) const {
    double best = std::numeric_limits<double>::max();
    const float za = mesh_->Vertex(a, ia).Z;
    for (int i = 0; i < 3; ++i) {
        if (i == ia) continue;
        const geometry::Vertex& p = mesh_->Vertex(a, i);
        // Only a's edges from the coinciding corner that cross the plane count.
        if (!((z > za && z < p.Z) || (z > p.Z && z < za))) continue;
        for (int j = 0; j < 3; ++j) {
            if (j == jb) continue;
            const geometry::Vertex& q = mesh_->Vertex(b, j);
            const double dx = double(p.X) - q.X, dy = double(p.Y) - q.Y, dz = double(p.Z) - q.Z;
            best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
    }
    return static_cast<float>(best);
}

// Tries all nine corner pairs and keeps the smallest distance. found only says that some corner
// coincides, so callers must check the distance as well.
std::pair<float, bool> Slicer::LooseConnection(std::uint32_t a, std::uint32_t b, float z) const {
    float best = std::numeric_limits<float>::infinity();
    bool found = false;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (!AlmostEqual(mesh_->Vertex(a, i), mesh_->Vertex(b, j))) continue;
            found = true;
            best = std::min(best, ClosestPoint(a, b, i, j, z));
        }
    }
    return {best, found};
}

Slicer::Step Slicer::TriLoseMatchFind(const LayerIndex& index, std::uint32_t a, float z) const {
    Step best;
    float bestDistance = 0;
    for (int k = 0; k < 3; ++k) {
        index.Find(index.Corners(a)[k], [&](std::uint32_t c) {
            auto [d, found] = LooseConnection(c, a, z);
            if (found && (!best.found || d < bestDistance)) {
                best = {true, c, -1};
                bestDistance = d;
            }
            // Returning false keeps the search going, so the nearest candidate around all three
            // corners wins, not the first one met.
            return false;
        });
    }
    if (best.found && bestDistance <= 0.2f) return best;
    return {};
}

std::vector<std::uint32_t> Slicer::GroupTris(LayerIndex& index, float z, LoopRecord& record) const {
    // The index must not be empty here; CutLayer checks its length before each call.
    std::deque<std::uint32_t> group{index.Pop()};
    record = {};
    record.perfectLoop = true;
    auto walk = [&](bool forward) {
        int from = -1;
        for (;;) {
            const Step s = TriMatchFind(index, forward ? group.back() : group.front(), from, z);
            if (!s.found) return;
            // Taken out before the next search, so the walk cannot step back onto a triangle it
            // already holds.
            index.Remove(s.tri);
            if (forward) group.push_back(s.tri);
            else group.push_front(s.tri);
            from = s.from;
        }
    };
    for (;;) {
        walk(true);
        // Two triangles would pass this test through the very edge that joined them, so a loop
        // needs at least three.
        if (group.size() > 2 && IsConnected(index, group.front(), group.back(), z).connected) {
            record.closeLoop = true;
            return {group.begin(), group.end()};
        }
        walk(false);
        // Reaching this point means the forward walk did not close by itself. A loop closed in a
        // later round therefore has closeLoop set but not perfectLoop.
        record.perfectLoop = false;
        const Step loose = TriLoseMatchFind(index, group.back(), z);
        if (!loose.found) break;
        ++record.looseTriangle;
        index.Remove(loose.tri);
        group.push_back(loose.tri);
    }
    // The two ends close the loop when they touch through a common corner and their far
    // corners lie within the loose-match distance: a gap narrower than 0.2 mm.
    if (group.size() > 2) {
        const auto [distance, found] = LooseConnection(group.front(), group.back(), z);
        if (found && distance <= 0.2f) {
            // Counts the loose closing joint too, although no triangle is added for it.
            ++record.looseTriangle;
            record.closeLoop = true;
        }
    }
    return {group.begin(), group.end()};
}

Points Slicer::CutTris(const std::vector<std::uint32_t>& group, float z) const {
    Points out;
    out.reserve(group.size());
    for (std::uint32_t t : group) out.push_back(mesh_->CalculateIntersections(t, z));
    return out;
}

// The loop must have been through OrderLines, because InPolygon and PolygonProbe read only the
// first end of each segment. A tied vote counts as a hole.
bool Slicer::IsFilled(const Points& loop) const {
    const std::size_t n = loop.size();
    if (n == 0) return false;
    // The probe sits just beside the segment's midpoint on the side its triangle faces: the
    // normal points out of the solid, so a probe outside the loop means the loop bounds solid.
    auto probe = [&](const Point& s) {
        const geometry::Vertex nrm = mesh_->Normal(s.TriID);
        // Only the sign of the normal matters, so a nearly flat triangle moves the probe as far as
        // a steep one: (0.6, -0.8, 0) shifts it by (+1e-5, -1e-5).
        const float nx = nrm.X > 0 ? 1e-5f : nrm.X < 0 ? -1e-5f : 0.0f;
        const float ny = nrm.Y > 0 ? 1e-5f : nrm.Y < 0 ? -1e-5f : 0.0f;
        return std::pair<float, float>{(s.X1 + s.X2) / 2 + nx, (s.Y1 + s.Y2) / 2 + ny};
    };
    // A sample of at least seven segments where the loop has that many: 100 segments give step 14
    // and probes at 0, 14, ... 98, eight votes.
    const std::size_t step = std::max<std::size_t>(n / 7, 1);
    int vote = 0;
    for (std::size_t k = 0; k < n; k += step) {
        auto [x, y] = probe(loop[k]);
        vote += InPolygon(loop, x, y) ? -1 : 1;
    }
    // With eight votes, 7 against 1 gives 6 and is not enough. Step 1, for loops under 14
    // segments, means every segment has voted already.
    if (vote > 6 || vote < -6 || step == 1) return vote > 0;
    // Not decisive: every segment votes.
    const PolygonProbe inside(loop);
    // Starts from zero because the full round counts the sampled segments again. The probe looks
    // only at edges near each height, which keeps one query per segment affordable on long loops.
    vote = 0;
    for (const Point& s : loop) {
        auto [x, y] = probe(s);
        vote += inside.Inside(x, y) ? -1 : 1;
    }
    return vote > 0;
}

bool Slicer::CutLayer(const DrawLoop& draw, int layer, std::uint32_t first, std::uint32_t last, float z,
                      LayerOutcome* outcome) const {
    LayerIndex index(*mesh_, first, last, z, spans_.get());
    int loops = 0, imperfect = 0, loose = 0;
    std::size_t segments = 0;
    std::vector<Points> open;
    while (index.Length() > 0) {
        LoopRecord record;
        const std::vector<std::uint32_t> group = GroupTris(index, z, record);
        Points loop = CutTris(group, z);
        ++loops;
        segments += loop.size();
        if (!record.perfectLoop) ++imperfect;
        loose += record.looseTriangle;
        if (record.closeLoop) {
            OrderLines(loop);
            draw(loop, IsFilled(loop), false);
        } else {
            open.push_back(std::move(loop));
        }
    }
    const int openCount = static_cast<int>(open.size());
    bool complete = true;
    std::string report;
    int leftOpen = 0;
    if (!open.empty()) {
        MergeResult merged = MergeFaultyLoops(std::move(open));
        // Joined pieces keep each cut segment as the cut made it, some running backwards; the
        // drawing takes every segment's ends in order, so they are turned to run one way first.
        for (Points& loop : merged.merged) {
            OrderLines(loop);
            draw(loop, IsFilled(loop), true);
        }
        report = std::move(merged.report);
        complete = merged.complete;
        leftOpen = merged.leftOpen;
    }
    if (outcome) *outcome = {openCount, leftOpen};
    if (openCount == 0 && loose == 0 && imperfect == 0) {
        log::Add("Slicer", log::Debug, "Extracting Layer", layer, "- Z Level", z);
    } else {
        log::Add("Slicer", log::Error, "Issue on layer", layer, "detected -", "faulty:", openCount,
                 "Repaired:", imperfect - openCount, "total:", loops, "-", "points:", segments, report, "-",
                 "Recovered Triangles:", loose, "Range:", first, ">", last);
    }
    return complete;
}

// Adds up, for the edges from corner 2 to corners 0 and 1, the horizontal run per layer step. A
// run of 2 over a rise of 1 at step 0.1 gives 2 / 10 = 0.2; a vertical edge gives 0.
float Slicer::TriangleDiff(std::uint32_t t, float step) const {
    const geometry::Vertex& top = mesh_->Vertex(t, 2);
    float sum = 0;
    for (int k = 0; k < 2; ++k) {
        const geometry::Vertex& o = mesh_->Vertex(t, k);
        // A level edge has no rise to divide by and adds nothing.
        if (top.Z == o.Z) continue;
        const float h = (top.Z - o.Z) / step;
        const float dx = top.X - o.X, dy = top.Y - o.Y;
        const float l = std::sqrt(dx * dx + dy * dy);
        sum += std::min(std::abs(l / h), 5.0f);
    }
    return sum;
}

float Slicer::CompareTrisDetails(float layerSpan, float step, const std::vector<std::uint32_t>& previous,
                                 const std::vector<std::uint32_t>& current) const {
    std::size_t i = 0, j = 0;
    float sum = 0;
    int matches = 0;
    while (i < previous.size() && j < current.size()) {
        if (previous[i] == current[j]) {
            sum += TriangleDiff(previous[i], step);
            ++matches;
            ++i;
            ++j;
        } else if (previous[i] < current[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    // The furthest position reached when either list ran out. For {1, 2, 3} and {2, 3, 4} that is
    // 3 with 2 matches, so one triangle counts as unmatched and adds 5, the cap of a single edge.
    const float n = static_cast<float>(std::max(i, j));
    // Zero when either list is empty, as the merge then never starts.
    if (n == 0) return 0;
    const float triangles = static_cast<float>(mesh_->Count());
    return (sum + 5 * std::max(n - matches, 0.0f)) * 90 / n + n / (triangles / layerSpan) / 10;
}

// Unlike the probe in IsFilled, this shift scales with the normal: an X component of 0.6 moves the
// midpoint by 6e-5.
std::pair<float, float> Slicer::MvByTriNorm(const Point& p) const {
    const geometry::Vertex nrm = mesh_->Normal(p.TriID);
    return {(p.X1 + p.X2) / 2 + 1e-4f * nrm.X, (p.Y1 + p.Y2) / 2 + 1e-4f * nrm.Y};
}

bool Slicer::IsQualifiedMatch(float za, float zb, float z, std::uint32_t i1, std::uint32_t j1, std::uint32_t i2,
                              std::uint32_t j2) {
    // Identical index pairs, such as (0, 1) and (0, 1), are turned down whatever the heights; (0,
    // 1) and (1, 0) go on to the height test.
    if (i1 == i2 && j1 == j2) return false;
    return Between(z, za, zb);
}

}  // namespace stiltwork::slicer::slice
