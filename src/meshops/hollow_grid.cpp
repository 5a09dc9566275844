// Hollowing's distance grid, built as a module of its own (see hollow_grid.hpp): the model is
// turned into a narrow band of distances to its surface wide enough to reach past the wall,
// signed by whether the outside reaches a cell (which bridges small gaps of models that are not
// quite closed); the inner surface is the level at −thickness of that field, and with infill the
// level 0 of max(field + thickness, −gyroid) over the cavity. Both are meshed on one grid.
#include "meshops/hollow_grid.hpp"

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
#include <new>
#include <numbers>
#include <vector>

namespace stiltwork::meshops {

namespace {

// The model as the distance-field builder reads it: only facets with area, their corners in
// grid index space, without copying the mesh.
struct TrisAdapter {
    const HollowGridJob& job;
    double invVoxel;

    std::size_t polygonCount() const { return job.facetCount; }
    std::size_t pointCount() const { return job.cornerCount; }
    std::size_t vertexCount(std::size_t) const { return 3; }
    void getIndexSpacePoint(std::size_t n, std::size_t v, openvdb::Vec3d& pos) const {
        const geometry::Vertex& p = job.corners[job.triangles[3 * std::size_t(job.facets[n]) + v]];
        pos = openvdb::Vec3d(p.X, p.Y, p.Z) * invVoxel;
    }
};

// Lets a cancelled job stop the distance-field builder from its own threads.
class Interrupt : public openvdb::util::NullInterrupter {
  public:
    explicit Interrupt(const HollowGridJob& job) : job_(job) {}
    bool wasInterrupted(int = -1) override {
        if (!stopped_ && job_.stopped(job_.context)) stopped_ = true;
        return stopped_;
    }
    bool Stopped() const { return stopped_; }

  private:
    const HollowGridJob& job_;
    std::atomic<bool> stopped_{false};
};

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
CellBlock SampleDistances(const openvdb::FloatGrid& field, const HollowGridJob& job, float far) {
    const double voxel = job.voxel;
    const int pad = job.pad;
    CellBlock b;
    b.lo = openvdb::Coord(int(std::floor(job.low[0] / voxel)) - pad, int(std::floor(job.low[1] / voxel)) - pad,
                          int(std::floor(job.low[2] / voxel)) - pad);
    b.hi = openvdb::Coord(int(std::ceil(job.high[0] / voxel)) + pad, int(std::ceil(job.high[1] / voxel)) + pad,
                          int(std::ceil(job.high[2] / voxel)) + pad);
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
// drill to stumble on. False, with the block unchanged, when the cavity is flat along an axis.
bool AddGyroid(CellBlock& b, const CavityBox& cavity, double voxel, int cycles) {
    const double pi2 = 2 * std::numbers::pi;
    double ext[3], origin[3];
    for (int a = 0; a < 3; ++a) {
        ext[a] = (cavity.cmax[a] - cavity.cmin[a]) * voxel;
        origin[a] = (b.lo[a] + cavity.cmin[a]) * voxel;
    }
    if (ext[0] <= 0 || ext[1] <= 0 || ext[2] <= 0) return false;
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
    return true;
}

// The zero level of the block into the job's answer (the block's values are given up): the
// mesher's triangles, then its quads split along their shorter diagonal; nothing when the mesher
// found no point on it.
void MeshZeroLevel(CellBlock& b, const openvdb::math::Transform& xform, double voxel, HollowGridJob& job) {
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
    openvdb::tools::volumeToMesh(*cavity, points, tris, quads, 0.0, 0.0);
    cavity.reset();
    if (points.empty()) return;
    job.points.reserve(points.size());
    for (const auto& p : points) job.points.push_back({p.x(), p.y(), p.z()});
    std::vector<std::uint32_t>& t = job.inner;
    t.reserve(3 * (tris.size() + 2 * quads.size()));
    for (const auto& f : tris) t.insert(t.end(), {f[0], f[1], f[2]});
    for (const auto& q : quads) {
        float d02 = (points[q[0]] - points[q[2]]).lengthSqr();
        float d13 = (points[q[1]] - points[q[3]]).lengthSqr();
        if (d02 <= d13) {
            t.insert(t.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        } else {
            t.insert(t.end(), {q[0], q[1], q[3], q[1], q[2], q[3]});
        }
    }
}

HollowGridStatus HollowOnGrid(HollowGridJob& job) {
    static std::once_flag once;
    std::call_once(once, [] { openvdb::initialize(); });
    const double voxel = job.voxel;

    // Unsigned distances: inside and outside are told apart below, by reach from the outside,
    // so that a model that is not quite closed (most models from the internet) still has an
    // inside.
    auto xform = openvdb::math::Transform::createLinearTransform(voxel);
    TrisAdapter adapter{job, 1.0 / voxel};
    Interrupt interrupt(job);
    openvdb::FloatGrid::Ptr field = openvdb::tools::meshToVolume<openvdb::FloatGrid>(
        interrupt, adapter, *xform, job.band, job.band, openvdb::tools::UNSIGNED_DISTANCE_FIELD);
    if (interrupt.Stopped()) return HollowGridStatus::Stopped;
    job.reached(job.context, 0.4);
    if (job.stopped(job.context)) return HollowGridStatus::Stopped;

    // The margin is wide enough for the reach from outside to go round the model.
    CellBlock block = SampleDistances(*field, job, job.band * float(voxel));
    field.reset();
    if (job.stopped(job.context)) return HollowGridStatus::Stopped;
    const std::vector<std::uint8_t> outside = ReachFromOutside(block, job.closing);
    if (job.stopped(job.context)) return HollowGridStatus::Stopped;
    const CavityBox cavity = WallLevel(block, outside, job.thickness);
    if (cavity.cmax[0] < 0) return HollowGridStatus::NoCavity;
    if (job.cycles > 0) {
        if (!AddGyroid(block, cavity, voxel, job.cycles)) return HollowGridStatus::LatticeTooThin;
        if (job.stopped(job.context)) return HollowGridStatus::Stopped;
    }
    MeshZeroLevel(block, *xform, voxel, job);
    return HollowGridStatus::Done;
}

}  // namespace

}  // namespace stiltwork::meshops

extern "C" stiltwork::meshops::HollowGridStatus StiltworkHollowGrid(stiltwork::meshops::HollowGridJob& job) {
    using stiltwork::meshops::HollowGridStatus;
    try {
        return stiltwork::meshops::HollowOnGrid(job);
    } catch (const std::bad_alloc&) {
        return HollowGridStatus::OutOfMemory;
    } catch (const std::exception& e) {
        job.error = e.what();
    } catch (...) {
        job.error = "unknown failure";
    }
    return HollowGridStatus::Failed;
}
