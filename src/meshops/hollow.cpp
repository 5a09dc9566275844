// Hollowing on a distance grid: the model's box is cut into cells, the grid (hollow_grid.cpp)
// finds the inner surface on them, and that surface is added to the model facing the cavity.
// The cell is the longest side of the inner surface's box divided by the precision's cell
// count. The grid's library binds tens of thousands of symbols when it is loaded, which at every
// start of the command line cost about as much as slicing a small model, and most commands never
// hollow: the grid is a module embedded in the executable, loaded the first time a model is
// hollowed.
#include "meshops/hollow.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded_module.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "meshops/hollow_grid.hpp"
#include "meshops/winding.hpp"

// The grid module's bytes (stiltwork_embed_file in this folder's CMakeLists.txt).
extern "C" const char stiltwork_hollow_grid[], stiltwork_hollow_grid_end[];

namespace stiltwork::meshops {

namespace {

constexpr int kCells[] = {0, 10, 20, 50, 100, 200};
constexpr int kCycles[] = {0, 5, 8, 10, 20, 30};
// The dense block of cells hollowing works on: 5 bytes a cell, 500 MB at most.
constexpr std::size_t kMaxCells = 100'000'000;

// Loaded by the first hollowing; a failed load is tried again by the next one.
HollowGridEntry GridEntry() {
    static std::atomic<HollowGridEntry> entry{nullptr};
    static std::mutex loading;
    if (HollowGridEntry e = entry.load(std::memory_order_acquire)) return e;
    std::lock_guard lock(loading);
    if (HollowGridEntry e = entry.load(std::memory_order_relaxed)) return e;
    const std::string_view bytes(stiltwork_hollow_grid, std::size_t(stiltwork_hollow_grid_end - stiltwork_hollow_grid));
    HollowGridEntry e;
    try {
        e = reinterpret_cast<HollowGridEntry>(core::LoadEmbeddedModule("stiltwork-hollow", bytes, kHollowGridEntry));
    } catch (const Error& error) {
        FailWith(ErrorCode::Internal, "hollowing is not available: {}", error.what());
    }
    entry.store(e, std::memory_order_release);
    return e;
}

// The job's checks as the grid asks for them, from its own threads too: the first check that
// throws is kept, to be thrown again once the grid has returned (nothing thrown may cross the
// grid's threads or the module's edge).
class GridWatch {
  public:
    explicit GridWatch(jobs::Progress& work) : work_(work) {}

    static bool Stopped(void* self) { return static_cast<GridWatch*>(self)->Check(); }
    static void Reached(void* self, double fraction) { static_cast<GridWatch*>(self)->work_.Set(fraction); }
    void Rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

  private:
    bool Check() {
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

    jobs::Progress& work_;
    std::mutex mutex_;
    std::atomic<bool> stopped_{false};
    std::exception_ptr error_;
};

// Winds a closed surface outward (towards the cavity when inward is false).
void Orient(geometry::Mesh& m, bool outward) {
    std::vector<std::uint32_t> all(m.Count());
    std::iota(all.begin(), all.end(), 0u);
    if ((SignedVolume6(m, all) > 0) != outward) m.FlipNormals();
}

}  // namespace

int HollowCells(std::uint32_t precision) { return precision >= 1 && precision <= 5 ? kCells[precision] : 0; }
int InfillCycles(std::uint32_t precision) { return precision >= 1 && precision <= 5 ? kCycles[precision] : 0; }

void CheckHollowSettings(const HollowSettings& s) {
    if (HollowCells(s.precision) == 0) Fail("precision must be a whole number from 1 to 5, not {}", s.precision);
    if (!std::isfinite(s.thicknessMM) || s.thicknessMM <= 0)
        Fail("wall thickness must be a positive number of millimetres, not {}", s.thicknessMM);
}

geometry::Mesh Hollow(const geometry::Mesh& mesh, const HollowSettings& s, jobs::Progress work) {
    CheckHollowSettings(s);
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

    std::vector<std::uint32_t> facets;
    facets.reserve(input.Count());
    for (std::uint32_t i = 0; i < input.Count(); ++i)
        if (input.Area(i) > 0) facets.push_back(i);
    if (facets.empty()) Fail("cannot hollow: mesh has no facet with an area");
    work.Check();

    GridWatch watch(work);
    HollowGridJob job;
    job.corners = input.V.data();
    job.cornerCount = input.V.size();
    job.triangles = input.T.data();
    job.facets = facets.data();
    job.facetCount = facets.size();
    job.low[0] = input.XMin, job.low[1] = input.YMin, job.low[2] = input.ZMin;
    job.high[0] = input.XMax, job.high[1] = input.YMax, job.high[2] = input.ZMax;
    job.voxel = voxel;
    // Distances reach a few cells past the wall on both sides.
    job.band = float(t / voxel) + 4.0f;
    job.closing = closing;
    job.pad = int(padCells);
    job.thickness = t;
    job.cycles = s.infill ? InfillCycles(s.precision) : 0;
    job.stopped = &GridWatch::Stopped;
    job.reached = &GridWatch::Reached;
    job.context = &watch;
    const HollowGridStatus status = GridEntry()(job);
    watch.Rethrow();
    switch (status) {
        case HollowGridStatus::Done: break;
        case HollowGridStatus::NoCavity:
            Fail(
                "cannot hollow: a wall of {} mm leaves no cavity in this model at precision {} (it is thinner than "
                "twice the wall everywhere, or open so wide that its outside reaches in: repair it first)",
                t, s.precision);
        case HollowGridStatus::LatticeTooThin:
            Fail("infill failed: the cavity is too thin for a lattice at precision {}", s.precision);
        case HollowGridStatus::Stopped:  // only a check that threw stops it, thrown again above
            FailWith(ErrorCode::Internal, "hollowing stopped without a cause");
        case HollowGridStatus::OutOfMemory: throw std::bad_alloc();
        case HollowGridStatus::Failed: FailWith(ErrorCode::Internal, "cannot hollow: {}", job.error);
    }
    if (s.infill && job.points.empty())
        Fail("infill failed: the cavity is too small for a lattice at precision {}", s.precision);

    // The mesher's facets that collapsed to a segment are dropped, lowest corner first.
    geometry::Mesh inner;
    inner.V = std::move(job.points);
    inner.T = std::move(job.inner);
    inner.DelTrisWithDupVerts();
    inner.SortVertexes();
    inner.CalcBoundaries();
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
