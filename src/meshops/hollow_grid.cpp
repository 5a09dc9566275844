// Hollowing on a distance grid: the model is turned into a narrow band of distances to its
// surface wide enough to reach past the wall, signed by whether the outside reaches a cell
// (which bridges small gaps of models that are not quite closed); the inner surface is the
// level at −thickness of that field, and with infill the level 0 of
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
#include <numeric>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "meshops/winding.hpp"

namespace stiltwork::meshops {

namespace {

// The dense block of cells hollowing works on: 5 bytes a cell, 500 MB at most.
constexpr std::size_t kMaxCells = 100'000'000;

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

// Lets a cancelled job stop the distance-field builder from its own threads: the job's check
// throws, which must not cross the builder's threads, so the first throw is kept
// and thrown again once the builder has returned.
class Interrupt : public openvdb::util::NullInterrupter {
  public:
    explicit Interrupt(const jobs::Progress& work) : work_(work) {}
    bool wasInterrupted(int = -1) override {
        if (stopped_) return true;
        std::lock_guard lock(mutex_);
        if (stopped_) return true;
        try {
            work_.Check();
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
    const jobs::Progress& work_;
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

// Winds a closed surface outward (towards the cavity when inward is false).
void Orient(geometry::Mesh& m, bool outward) {
    std::vector<std::uint32_t> all(m.Count());
    std::iota(all.begin(), all.end(), 0u);
    if ((SignedVolume6(m, all) > 0) != outward) m.FlipNormals();
}

void MeshLevel(const openvdb::FloatGrid& grid, double level, std::vector<openvdb::Vec3s>& points,
               std::vector<openvdb::Vec3I>& tris, std::vector<openvdb::Vec4I>& quads) {
    openvdb::tools::volumeToMesh(grid, points, tris, quads, level, 0.0);
}

// The cells of the model's box as one dense block, z fastest, from lo to hi (cell indices).
struct CellBlock {
    openvdb::Coord lo, hi;
    int nx = 0, ny = 0, nz = 0;
    std::vector<float> value;
    std::size_t Index(int i, int j, int k) const { return (std::size_t(i) * ny + j) * nz + k; }
    std::size_t Size() const { return std::size_t(nx) * ny * nz; }
};

// Samples the unsigned distance field into the model's box grown by `pad` cells, every value
// cut to `far`.
CellBlock SampleDistances(const openvdb::FloatGrid& field, const geometry::Mesh& input, double voxel, int pad,
                          float far) {
    CellBlock b;
    b.lo = openvdb::Coord(int(std::floor(input.XMin / voxel)) - pad, int(std::floor(input.YMin / voxel)) - pad,
                          int(std::floor(input.ZMin / voxel)) - pad);
    b.hi = openvdb::Coord(int(std::ceil(input.XMax / voxel)) + pad, int(std::ceil(input.YMax / voxel)) + pad,
                          int(std::ceil(input.ZMax / voxel)) + pad);
    b.nx = b.hi.x() - b.lo.x() + 1, b.ny = b.hi.y() - b.lo.y() + 1, b.nz = b.hi.z() - b.lo.z() + 1;
    b.value.resize(b.Size());
    tbb::parallel_for(tbb::blocked_range<int>(0, b.nx), [&](const tbb::blocked_range<int>& r) {
        auto acc = field.getConstAccessor();
        for (int i = r.begin(); i != r.end(); ++i) {
            for (int j = 0; j < b.ny; ++j) {
                float* row = b.value.data() + b.Index(i, j, 0);
                for (int k = 0; k < b.nz; ++k) {
                    float d = far;
                    if (!acc.probeValue(openvdb::Coord(b.lo.x() + i, b.lo.y() + j, b.lo.z() + k), d)) d = far;
                    row[k] = std::min(std::fabs(d), far);
                }
            }
        }
    });
    return b;
}

// Outside is what the box's faces reach through cells farther than `closing` from the
// surface: gaps narrower than twice that (an unclosed seam, a small hole) are bridged. The
// outside cells nearer than that to the surface are not reached and count as inside; they
// stay clear of the cavity's level as long as `closing` is well below the wall thickness.
std::vector<std::uint8_t> ReachFromOutside(const CellBlock& b, float closing) {
    const int nx = b.nx, ny = b.ny, nz = b.nz;
    std::vector<std::uint8_t> outside(b.Size(), 0);
    std::vector<std::size_t> queue;
    auto push = [&](std::size_t c) {
        if (!outside[c] && b.value[c] > closing) outside[c] = 1, queue.push_back(c);
    };
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k)
                if (i == 0 || j == 0 || k == 0 || i == nx - 1 || j == ny - 1 || k == nz - 1) push(b.Index(i, j, k));
    const std::size_t sx = std::size_t(ny) * nz, sy = nz;
    while (!queue.empty()) {
        const std::size_t c = queue.back();
        queue.pop_back();
        const int i = int(c / sx), j = int((c / sy) % ny), k = int(c % nz);
        if (i > 0) push(c - sx);
        if (i < nx - 1) push(c + sx);
        if (j > 0) push(c - sy);
        if (j < ny - 1) push(c + sy);
        if (k > 0) push(c - 1);
        if (k < nz - 1) push(c + 1);
    }
    return outside;
}

// The cells of the cavity: first and last index on each axis; cmax[0] < 0 when there is none.
struct CavityBox {
    int cmin[3], cmax[3];
};

// Turns the distances into the wall's inner level (distance + thickness, negative in the
// cavity) and finds the cavity's cells.
CavityBox WallLevel(CellBlock& b, const std::vector<std::uint8_t>& outside, double thickness) {
    CavityBox box{{b.nx, b.ny, b.nz}, {-1, -1, -1}};
    for (int i = 0; i < b.nx; ++i) {
        for (int j = 0; j < b.ny; ++j) {
            for (int k = 0; k < b.nz; ++k) {
                const std::size_t c = b.Index(i, j, k);
                float w = (outside[c] ? b.value[c] : -b.value[c]) + float(thickness);
                b.value[c] = w;
                if (w < 0) {
                    const int at[3] = {i, j, k};
                    for (int a = 0; a < 3; ++a)
                        box.cmin[a] = std::min(box.cmin[a], at[a]), box.cmax[a] = std::max(box.cmax[a], at[a]);
                }
            }
        }
    }
    return box;
}

// The cavity with a lattice is where the wall's level is negative and the gyroid above zero: one
// of the gyroid's two interwoven labyrinths stays empty (it runs through the whole cavity, so
// resin drains from all of it) and the other is cured with the wall. Its surface replaces the
// inner surface: wall and lattice are one solid, with no surfaces inside it for the slicer or a
// drill to stumble on.
void AddGyroid(CellBlock& b, const CavityBox& cavity, double voxel, int precision) {
    const int cycles = InfillCycles(precision);
    const double pi2 = 2 * std::numbers::pi;
    double ext[3], origin[3];
    for (int a = 0; a < 3; ++a) {
        ext[a] = (cavity.cmax[a] - cavity.cmin[a]) * voxel;
        origin[a] = (b.lo[a] + cavity.cmin[a]) * voxel;
    }
    if (ext[0] <= 0 || ext[1] <= 0 || ext[2] <= 0)
        Fail("infill failed: the cavity is too thin for a lattice at precision {}", precision);
    // Exactly `cycles` periods across the cavity's box on every axis.
    const double k[3] = {pi2 * cycles / ext[0], pi2 * cycles / ext[1], pi2 * cycles / ext[2]};
    // The gyroid's values are scaled to about millimetres so that the mesher interpolates both
    // parts of the maximum alike; its zero level does not change.
    const double gScale = 3.0 / (k[0] + k[1] + k[2]);
    // Per axis sin and cos of k·x at every cell: the gyroid is a sum of products.
    std::vector<double> sn[3], cs[3];
    const int dims[3] = {b.nx, b.ny, b.nz};
    for (int a = 0; a < 3; ++a) {
        for (int i = 0; i < dims[a]; ++i) {
            double x = k[a] * ((b.lo[a] + i) * voxel - origin[a]);
            sn[a].push_back(std::sin(x));
            cs[a].push_back(std::cos(x));
        }
    }
    tbb::parallel_for(tbb::blocked_range<int>(0, b.nx), [&](const tbb::blocked_range<int>& r) {
        for (int i = r.begin(); i != r.end(); ++i) {
            for (int j = 0; j < b.ny; ++j) {
                float* row = b.value.data() + b.Index(i, j, 0);
                for (int kz = 0; kz < b.nz; ++kz) {
                    double g = (sn[0][i] * cs[1][j] + sn[1][j] * cs[2][kz] + sn[2][kz] * cs[0][i]) * gScale;
                    row[kz] = float(std::max(double(row[kz]), -g));
                }
            }
        }
    });
}

// The zero level of the block as a mesh (the block's values are given up); nothing when the
// mesher found no point on it.
std::optional<geometry::Mesh> MeshZeroLevel(CellBlock& b, const openvdb::math::Transform& xform, double voxel) {
    const float bg = float(3 * voxel);
    for (float& v : b.value) v = std::clamp(v, -bg, bg);
    openvdb::FloatGrid::Ptr cavity = openvdb::FloatGrid::create(bg);
    cavity->setTransform(xform.copy());
    {
        openvdb::tools::Dense<float, openvdb::tools::LayoutZYX> dense(openvdb::CoordBBox(b.lo, b.hi), b.value.data());
        openvdb::tools::copyFromDense(dense, *cavity, 0.0f);
    }
    b.value = {};
    std::vector<openvdb::Vec3s> points;
    std::vector<openvdb::Vec3I> tris;
    std::vector<openvdb::Vec4I> quads;
    MeshLevel(*cavity, 0.0, points, tris, quads);
    cavity.reset();
    if (points.empty()) return std::nullopt;
    return ToMesh(points, tris, quads);
}

}  // namespace

geometry::Mesh HollowOnGrid(const geometry::Mesh& mesh, const HollowSettings& s, jobs::Progress work) {
    CheckHollowSettings(s);
    static std::once_flag once;
    std::call_once(once, [] { openvdb::initialize(); });

    geometry::Mesh input = mesh;
    input.CalcBoundaries();
    if (input.Count() == 0) Fail("cannot hollow: mesh has no triangle");
    const double t = s.thicknessMM;
    const double longest =
        std::max({double(input.XMax) - input.XMin, double(input.YMax) - input.YMin, double(input.ZMax) - input.ZMin});
    const double innerLongest = longest - 2 * t;
    if (!(innerLongest > 0))
        Fail("cannot hollow: a wall of {} mm leaves no cavity in a model {:.2f} mm long", t, longest);
    const double voxel = innerLongest / HollowCells(s.precision);
    const float closing = float(std::min(std::max(1.5 * voxel, std::min(t / 2, 1.0)), 0.75 * t));
    const double padCells = std::ceil(closing / voxel) + 3;
    {
        // A wall that leaves only a small cavity makes the cells small against the model.
        const double estimate = (double(input.XMax - input.XMin) / voxel + 2 * padCells + 2) *
                                (double(input.YMax - input.YMin) / voxel + 2 * padCells + 2) *
                                (double(input.ZMax - input.ZMin) / voxel + 2 * padCells + 2);
        if (estimate > double(kMaxCells))
            FailWith(ErrorCode::TooLarge,
                     "cannot hollow: a wall of {} mm at precision {} needs {:.0f} million cells (at most {}): choose a "
                     "lower precision or a thinner wall",
                     t, s.precision, estimate / 1e6, kMaxCells / 1000000);
    }
    // Distances reach a few cells past the wall on both sides.
    const float band = float(t / voxel) + 4.0f;

    TrisAdapter adapter{input, {}, 1.0 / voxel};
    adapter.facets.reserve(input.Count());
    for (std::uint32_t i = 0; i < input.Count(); ++i)
        if (input.Area(i) > 0) adapter.facets.push_back(i);
    if (adapter.facets.empty()) Fail("cannot hollow: mesh has no facet with an area");
    work.Check();

    // Unsigned distances: inside and outside are told apart below, by reach from the outside,
    // so that a model that is not quite closed (most models from the internet) still has an
    // inside.
    auto xform = openvdb::math::Transform::createLinearTransform(voxel);
    Interrupt interrupt(work);
    openvdb::FloatGrid::Ptr field = openvdb::tools::meshToVolume<openvdb::FloatGrid>(
        interrupt, adapter, *xform, band, band, openvdb::tools::UNSIGNED_DISTANCE_FIELD);
    interrupt.Rethrow();
    work.Set(0.4);
    work.Check();

    // The margin is wide enough for the reach from outside to go round the model.
    CellBlock block = SampleDistances(*field, input, voxel, int(padCells), band * float(voxel));
    field.reset();
    work.Check();
    const std::vector<std::uint8_t> outside = ReachFromOutside(block, closing);
    work.Check();
    const CavityBox cavity = WallLevel(block, outside, t);
    if (cavity.cmax[0] < 0)
        Fail(
            "cannot hollow: a wall of {} mm leaves no cavity in this model at precision {} (it is thinner than "
            "twice the wall everywhere, or open so wide that its outside reaches in: repair it first)",
            t, s.precision);
    if (s.infill) {
        AddGyroid(block, cavity, voxel, s.precision);
        work.Check();
    }
    std::optional<geometry::Mesh> level = MeshZeroLevel(block, *xform, voxel);
    if (s.infill && !level) Fail("infill failed: the cavity is too small for a lattice at precision {}", s.precision);
    geometry::Mesh inner = level ? std::move(*level) : geometry::Mesh{};
    if (inner.Count() == 0)
        Fail("cannot hollow: a wall of {} mm leaves no cavity in this model at precision {}", t, s.precision);
    Orient(inner, false);
    log::Add("Hollow", log::Notice, "inner surface", std::to_string(inner.Count()), "facets, cell",
             std::to_string(voxel));
    work.Set(0.9);
    work.Check();

    input.MergeNoSort(inner);
    input.Sort.reset();
    input.SortVertexes();
    input.SortByZ();
    input.CalcBoundaries();
    work.Set(1);
    return input;
}

}  // namespace stiltwork::meshops

// The one entry of the hollowing module: the editor finds it by this unmangled name.
extern "C" __attribute__((visibility("default"))) void StiltworkHollow(const stiltwork::geometry::Mesh& mesh,
                                                                       const stiltwork::meshops::HollowSettings& s,
                                                                       stiltwork::jobs::Progress& work,
                                                                       stiltwork::geometry::Mesh& out) {
    out = stiltwork::meshops::HollowOnGrid(mesh, s, work);
}
