// Hollowing on a sparse signed distance grid: the model is turned into a narrow-band distance
// field (negative inside) wide enough inside to reach past the wall, and the inner surface is
// the level at −thickness of that field; with infill it is the level 0 of
// max(field + thickness, −gyroid) over the cavity. Both are meshed on one grid whose cell is the longest side of the
// inner surface's box divided by the precision's cell count.
#include "meshops/hollow.hpp"

#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <openvdb/util/NullInterrupter.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <numbers>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"

namespace stiltwork::meshops {

namespace {

constexpr int kCells[] = {0, 10, 20, 50, 100, 200};
constexpr int kCycles[] = {0, 5, 8, 10, 20, 30};

// The mesh as the distance-field builder reads it: only facets with area, their corners in
// grid index space, without copying the mesh.
struct TrisAdapter {
    const geometry::Tris& mesh;
    std::vector<std::uint32_t> facets;
    double invVoxel;

    std::size_t polygonCount() const { return facets.size(); }
    std::size_t pointCount() const { return mesh.V.size(); }
    std::size_t vertexCount(std::size_t) const { return 3; }
    void getIndexSpacePoint(std::size_t n, std::size_t v, openvdb::Vec3d& pos) const {
        const geometry::Vertex& p = mesh.V[mesh.T[3 * std::size_t(facets[n]) + v]];
        pos = openvdb::Vec3d(p.X, p.Y, p.Z) * invVoxel;
    }
};

// Lets a cancelled task stop the distance-field builder from its own threads: the control's
// checkpoint throws, which must not cross the builder's threads, so the first throw is kept
// and thrown again once the builder has returned.
class Interrupt : public openvdb::util::NullInterrupter {
public:
    explicit Interrupt(const Control& control) : control_(control) {}
    bool wasInterrupted(int = -1) override {
        if (stopped_) return true;
        std::lock_guard lock(mutex_);
        if (stopped_) return true;
        try {
            control_.Checkpoint();
        } catch (...) {
            error_ = std::current_exception();
            stopped_ = true;
        }
        return stopped_;
    }
    void Rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    const Control& control_;
    std::mutex mutex_;
    std::atomic<bool> stopped_{false};
    std::exception_ptr error_;
};

// The mesher's quads and triangles as a mesh: quads split along their shorter diagonal, facets
// that collapsed to a segment dropped, lowest corner first.
geometry::Mesh ToMesh(const std::vector<openvdb::Vec3s>& points, const std::vector<openvdb::Vec3I>& tris,
                      const std::vector<openvdb::Vec4I>& quads) {
    geometry::Mesh m;
    m.V.reserve(points.size());
    for (const auto& p : points) m.V.push_back({p.x(), p.y(), p.z()});
    m.T.reserve(3 * (tris.size() + 2 * quads.size()));
    for (const auto& t : tris) m.T.insert(m.T.end(), {t[0], t[1], t[2]});
    for (const auto& q : quads) {
        float d02 = (points[q[0]] - points[q[2]]).lengthSqr();
        float d13 = (points[q[1]] - points[q[3]]).lengthSqr();
        if (d02 <= d13) {
            m.T.insert(m.T.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        } else {
            m.T.insert(m.T.end(), {q[0], q[1], q[3], q[1], q[2], q[3]});
        }
    }
    m.DelTrisWithDupVerts();
    m.SortVertexes();
    m.CalcBoundaries();
    return m;
}

// Six times the enclosed volume: positive when the facets face outward.
double SignedVolume6(const geometry::Tris& m) {
    double sum = 0;
    for (std::uint32_t i = 0; i < m.Count(); ++i) {
        auto [a, b, c] = m.Tri(i);
        sum += double(a.X) * (double(b.Y) * c.Z - double(b.Z) * c.Y) -
               double(a.Y) * (double(b.X) * c.Z - double(b.Z) * c.X) +
               double(a.Z) * (double(b.X) * c.Y - double(b.Y) * c.X);
    }
    return sum;
}

// Winds a closed surface outward (towards the cavity when inward is false).
void Orient(geometry::Mesh& m, bool outward) {
    if ((SignedVolume6(m) > 0) != outward) m.FlipNormals();
}

void MeshLevel(const openvdb::FloatGrid& grid, double level, std::vector<openvdb::Vec3s>& points,
               std::vector<openvdb::Vec3I>& tris, std::vector<openvdb::Vec4I>& quads) {
    openvdb::tools::volumeToMesh(grid, points, tris, quads, level, 0.0);
}

}  // namespace

int HollowCells(std::uint32_t precision) { return precision >= 1 && precision <= 5 ? kCells[precision] : 0; }
int InfillCycles(std::uint32_t precision) { return precision >= 1 && precision <= 5 ? kCycles[precision] : 0; }

void CheckHollowSettings(const HollowSettings& s) {
    if (HollowCells(s.precision) == 0) Fail("precision must be a whole number from 1 to 5, not {}", s.precision);
    if (!std::isfinite(s.thickness) || s.thickness <= 0)
        Fail("wall thickness must be a positive number of millimetres, not {}", s.thickness);
}

geometry::Mesh Hollow(const geometry::Mesh& mesh, const HollowSettings& s, const Control& control) {
    CheckHollowSettings(s);
    static std::once_flag once;
    std::call_once(once, [] { openvdb::initialize(); });

    geometry::Mesh input = mesh;
    input.CalcBoundaries();
    if (input.Count() == 0) Fail("cannot hollow: mesh has no triangle");
    const double t = s.thickness;
    const double longest = std::max({double(input.XMax) - input.XMin, double(input.YMax) - input.YMin,
                                     double(input.ZMax) - input.ZMin});
    const double innerLongest = longest - 2 * t;
    if (!(innerLongest > 0)) Fail("cannot hollow: a wall of {} mm leaves no cavity in a model {:.2f} mm long", t, longest);
    const double voxel = innerLongest / HollowCells(s.precision);
    const float exBand = 3.0f;
    const float inBand = float(t / voxel) + 4.0f;

    TrisAdapter adapter{input, {}, 1.0 / voxel};
    adapter.facets.reserve(input.Count());
    for (std::uint32_t i = 0; i < input.Count(); ++i)
        if (input.Area(i) > 0) adapter.facets.push_back(i);
    if (adapter.facets.empty()) Fail("cannot hollow: mesh has no facet with an area");
    control.Checkpoint();

    auto xform = openvdb::math::Transform::createLinearTransform(voxel);
    Interrupt interrupt(control);
    openvdb::FloatGrid::Ptr field =
        openvdb::tools::meshToVolume<openvdb::FloatGrid>(interrupt, adapter, *xform, exBand, inBand);
    interrupt.Rethrow();
    control.Progress(30);
    control.Checkpoint();

    std::vector<openvdb::Vec3s> points;
    std::vector<openvdb::Vec3I> tris;
    std::vector<openvdb::Vec4I> quads;
    if (!s.infill) {
        MeshLevel(*field, -t, points, tris, quads);
    } else {
        // The cavity with a lattice is where the field is below −thickness and the gyroid above
        // zero: one of the gyroid's two interwoven labyrinths stays empty (it runs through the
        // whole cavity, so resin drains from all of it) and the other is cured with the wall.
        // Its surface replaces the inner surface: wall and lattice are one solid, with no
        // surfaces inside it for the slicer or a drill to stumble on.
        const int cycles = InfillCycles(s.precision);
        std::vector<openvdb::Vec3s> p0;
        std::vector<openvdb::Vec3I> t0;
        std::vector<openvdb::Vec4I> q0;
        MeshLevel(*field, -t, p0, t0, q0);
        if (p0.empty()) Fail("infill failed: a wall of {} mm leaves no cavity at precision {}", t, s.precision);
        openvdb::Vec3s bmin = p0[0], bmax = p0[0];
        for (const auto& p : p0) bmin = openvdb::math::minComponent(bmin, p), bmax = openvdb::math::maxComponent(bmax, p);
        p0 = {}, t0 = {}, q0 = {};
        const double pi2 = 2 * std::numbers::pi;
        const double ext[3] = {double(bmax.x()) - bmin.x(), double(bmax.y()) - bmin.y(), double(bmax.z()) - bmin.z()};
        if (ext[0] <= 0 || ext[1] <= 0 || ext[2] <= 0) Fail("infill failed: the cavity is flat");
        // Exactly `cycles` periods across the cavity's box on every axis.
        const double k[3] = {pi2 * cycles / ext[0], pi2 * cycles / ext[1], pi2 * cycles / ext[2]};
        // The gyroid's values are scaled to about millimetres so that the mesher interpolates
        // both parts of the maximum alike; its zero level does not change.
        const double gScale = 3.0 / (k[0] + k[1] + k[2]);
        const float bg = float(3 * voxel);

        openvdb::Coord lo(int(std::floor(bmin.x() / voxel)) - 2, int(std::floor(bmin.y() / voxel)) - 2,
                          int(std::floor(bmin.z() / voxel)) - 2);
        openvdb::Coord hi(int(std::ceil(bmax.x() / voxel)) + 2, int(std::ceil(bmax.y() / voxel)) + 2,
                          int(std::ceil(bmax.z() / voxel)) + 2);
        openvdb::CoordBBox box(lo, hi);
        // Per axis sin and cos of k·x at every grid position: the gyroid is a sum of products.
        auto table = [&](int axis, int from, int to, std::vector<double>& sn, std::vector<double>& cs) {
            for (int i = from; i <= to; ++i) {
                double a = k[axis] * (i * voxel - (axis == 0 ? bmin.x() : axis == 1 ? bmin.y() : bmin.z()));
                sn.push_back(std::sin(a));
                cs.push_back(std::cos(a));
            }
        };
        std::vector<double> sx, cx, sy, cy, sz, cz;
        table(0, lo.x(), hi.x(), sx, cx);
        table(1, lo.y(), hi.y(), sy, cy);
        table(2, lo.z(), hi.z(), sz, cz);

        openvdb::tools::Dense<float, openvdb::tools::LayoutZYX> dense(box, bg);
        tbb::parallel_for(tbb::blocked_range<int>(lo.x(), hi.x() + 1), [&](const tbb::blocked_range<int>& r) {
            auto acc = field->getConstAccessor();
            for (int i = r.begin(); i != r.end(); ++i) {
                for (int j = lo.y(); j <= hi.y(); ++j) {
                    for (int kz = lo.z(); kz <= hi.z(); ++kz) {
                        openvdb::Coord ijk(i, j, kz);
                        float d = 0;
                        double wallValue;
                        if (acc.probeValue(ijk, d)) {
                            wallValue = d + t;
                        } else {
                            wallValue = d < 0 ? -1e9 : 1e9;  // deep in the cavity, or outside
                        }
                        const int a = i - lo.x(), b = j - lo.y(), c = kz - lo.z();
                        double g = (sx[a] * cy[b] + sy[b] * cz[c] + sz[c] * cx[a]) * gScale;
                        double f = std::clamp(std::max(wallValue, -g), double(-bg), double(bg));
                        dense.setValue(ijk, float(f));
                    }
                }
            }
        });
        control.Checkpoint();
        openvdb::FloatGrid::Ptr cavity = openvdb::FloatGrid::create(bg);
        cavity->setTransform(xform->copy());
        openvdb::tools::copyFromDense(dense, *cavity, 0.0f);
        field.reset();
        MeshLevel(*cavity, 0.0, points, tris, quads);
        if (points.empty())
            Fail("infill failed: the cavity is too small for a lattice at precision {}", s.precision);
    }
    geometry::Mesh inner = ToMesh(points, tris, quads);
    points = {}, tris = {}, quads = {};
    if (inner.Count() == 0)
        Fail("cannot hollow: a wall of {} mm leaves no cavity in this model at precision {}", t, s.precision);
    Orient(inner, false);
    log::Add("Hollow", log::Notice, "inner surface", std::to_string(inner.Count()), "facets, cell",
             std::to_string(voxel));
    control.Progress(s.infill ? 50 : 30);
    control.Checkpoint();

    input.MergeNoSort(inner);
    input.Sort.reset();
    input.SortVertexes();
    input.SortByZ();
    input.CalcBoundaries();
    return input;
}

}  // namespace stiltwork::meshops
