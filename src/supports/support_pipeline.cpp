#include "supports/support_pipeline.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "supports/baseplate.hpp"
#include "supports/contact_load.hpp"
#include "supports/embree_index.hpp"
#include "supports/orienter.hpp"
#include "supports/pin_sizing.hpp"
#include "supports/point_generator.hpp"
#include "supports/support_budget.hpp"
#include "supports/surface_minima.hpp"
#include "supports/tree_mesh.hpp"
#include "supports/tree_sizing.hpp"

namespace stiltwork::supports {

namespace {
double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Lists the matrix column by column: X10 lands at index 1, and X03, X13, X23 at 12 to 14.
std::array<float, 16> ColumnMajor(const geometry::Matrix& m) {
    return {m.X00, m.X10, m.X20, m.X30, m.X01, m.X11, m.X21, m.X31,
            m.X02, m.X12, m.X22, m.X32, m.X03, m.X13, m.X23, m.X33};
}
}  // namespace

std::vector<Mesh> PedestalMeshes(const TreeBuild& t) {
    std::vector<Mesh> out;
    for (const Pedestal& p : t.Pedestals)
        out.push_back(Halfcone(12, p.Height, p.RBottom, p.RTop, p.Pos.X, p.Pos.Y, p.Pos.Z).ToMesh());
    return out;
}

namespace {

SupportPoint PointOf(const AutoPoint& a, float headFront) {
    SupportPoint s;
    s.HeadFrontRadius = headFront;
    s.IsNewIsland = true;
    s.Nx = a.Normal.X, s.Ny = a.Normal.Y, s.Nz = a.Normal.Z;
    s.X = a.Position.X, s.Y = a.Position.Y, s.Z = a.Position.Z;
    return s;
}

// True when a point lies within r of p (points are few and the check runs once per point).
bool Near(const std::vector<SupportPoint>& points, Vertex p, float r) {
    for (const SupportPoint& s : points)
        if (s.Position().Distance(p) < r) return true;
    return false;
}

// One short piece of work on a thread of its own beside the caller's, as the caller's own part
// of the work would run: it takes no seat of the worker limit, so a slice holding every seat
// does not hold it up (the caller never waited for a seat for it either); on the caller's thread
// when only one worker is allowed or no thread can be started. Wait rethrows its failure;
// leaving the scope without Wait (the caller failed or was cancelled) still waits.
class SideTask {
  public:
    SideTask() = default;
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;
    ~SideTask() {
        if (thread_.joinable()) thread_.join();
    }
    void Start(const WorkerSeats& seats, std::function<void()> work) {
        work_ = std::move(work);
        if (seats.Count > 1) {
            try {
                thread_ = std::thread([this] { Run(); });
                return;
            } catch (const std::system_error&) {
                // No thread to be had: the work runs here.
            }
        }
        Run();
    }
    void Wait() {
        if (thread_.joinable()) thread_.join();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

  private:
    void Run() {
        try {
            work_();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    std::function<void()> work_;
    std::thread thread_;
    std::exception_ptr failure_;
};

// The minima without a point close enough to hold them from their first layer.
void AddMinima(const Mesh& mesh, std::vector<SupportPoint>& points, float headFront) {
    for (const AutoPoint& m : SurfaceMinima(mesh)) {
        bool held = false;
        for (const SupportPoint& s : points) {
            Vertex d = s.Position().Sub(m.Position);
            if (std::hypot(d.X, d.Y) < 2 * headFront && std::fabs(d.Z) < 0.1f) {
                held = true;
                break;
            }
        }
        if (!held) points.push_back(PointOf(m, headFront));
    }
}

// Both checks of a planned tree: what is in mid-air (into the tree, with the volume of supports
// inside the model) and the load on each contact, on the model's section cut once for all
// rounds. The load check runs beside the mid-air check when a second worker may, each with half
// the workers (the load check's thread holds a seat of its own).
ContactLoad CheckTree(const Mesh& mesh, AutoTree& tree, const SupportRequest& req, const ModelSections& sections) {
    WorkerSeats checkSeats = req.Seats, loadSeats = req.Seats;
    checkSeats.Count = std::max(1, (req.Seats.Count + 1) / 2);
    loadSeats.Count = std::max(1, req.Seats.Count / 2);
    ContactLoad load;
    std::exception_ptr loadFailure;
    auto loads = [&] {
        try {
            load = ContactLoads(mesh, tree.Build, req.CheckGrid, req.Config.ContactAreaMM2, 1, loadSeats, &sections);
        } catch (...) {
            loadFailure = std::current_exception();
        }
    };
    if (req.Seats.Count > 1) {
        std::thread beside([&] {
            if (req.Seats.Take) req.Seats.Take();
            loads();
            if (req.Seats.Give) req.Seats.Give();
        });
        try {
            tree.MidAir = FindMidAir(mesh, tree.Build, req.CheckGrid, checkSeats, &tree.InsideVolume,
                                     &tree.InsideElements, &sections);
        } catch (...) {
            beside.join();
            throw;
        }
        beside.join();
    } else {
        tree.MidAir = FindMidAir(mesh, tree.Build, req.CheckGrid, checkSeats, &tree.InsideVolume, &tree.InsideElements,
                                 &sections);
        loads();
    }
    if (loadFailure) std::rethrow_exception(loadFailure);
    return load;
}

// The underside at (x, y): the first face met by a ray up from below, when it faces down and
// lies no higher than maxZ, as a new point (unless one is there already).
void AddUnderside(const Mesh& mesh, const RayIndex& index, RayCast& rc, float headFront, float x, float y, float fromZ,
                  float maxZ, std::vector<SupportPoint>& points) {
    Vertex from{x, y, fromZ};
    Hit hit;
    if (!index.FirstHit(from, {0, 0, 1}, from, rc, &hit)) return;
    if (hit.Intersection.Z > maxZ) return;
    Vertex n = mesh.Normal(hit.PolyIdx);
    if (!(n.Z < 0)) return;  // met from inside: no underside here
    if (Near(points, hit.Intersection, 0.05f)) return;
    points.push_back(PointOf({hit.Intersection, n}, headFront));
}

// At each spot of an overloaded young region, the underside found by a ray up from just below
// the region's start.
void AddLoadPoints(const Mesh& mesh, const RayIndex& index, RayCast& rc, const ContactLoad& load,
                   const SupportRequest& req, std::vector<SupportPoint>& points) {
    const float layer = req.CheckGrid.Layer;
    for (const OverloadedStart& o : load.Over)
        for (const Vertex& spot : o.Spots)
            AddUnderside(mesh, index, rc, req.Config.HeadFrontRadiusMM, spot.X, spot.Y, o.StartZ - 2 * layer,
                         spot.Z + layer, points);
}

// Between a check and the plan made again: the load check with the plan's heads and a tip at
// every point added since (the mending points, where the next plan puts their heads): a young
// region whose tips would still carry too much gets more at once and is checked again, each round
// a load check instead of a plan and both checks.
void SpreadTips(const Mesh& mesh, const RayIndex& index, const SupportRequest& req, const ModelSections& sections,
                const TreeBuild& planned, std::size_t from, std::vector<SupportPoint>& points) {
    RayCast rc(mesh, FaceBoth);
    TreeBuild tips;
    for (const Head& h : planned.Heads)
        if (h.IsValid()) tips.Heads.push_back(h);
    const std::size_t heads = tips.Heads.size();
    for (int round = 0; round < 2 * req.CheckRounds; round++) {
        tips.Heads.resize(heads);
        for (std::size_t i = from; i < points.size(); i++) {
            Head h;
            h.ID = int(tips.Heads.size());
            h.Pos = points[i].Position();
            tips.Heads.push_back(h);
        }
        const ContactLoad load =
            ContactLoads(mesh, tips, req.CheckGrid, req.Config.ContactAreaMM2, 1, req.Seats, &sections);
        const std::size_t before = points.size();
        AddLoadPoints(mesh, index, rc, load, req, points);
        if (points.size() == before) break;
    }
}

// The points that mend what the checks found: the lowest part of every region in mid-air, and
// more tips under young regions whose tips carry too much.
void AddMendingPoints(const Mesh& mesh, AutoTree& tree, const ContactLoad& load, const SupportRequest& req,
                      std::vector<SupportPoint>& points) {
    const float headFront = req.Config.HeadFrontRadiusMM;
    RayCast rc(mesh, FaceBoth);
    auto addUnderside = [&](float x, float y, float fromZ, float maxZ) {
        AddUnderside(mesh, *tree.Voxel, rc, headFront, x, y, fromZ, maxZ, points);
    };
    const float layer = req.CheckGrid.Layer;
    for (const MidAirRegion& r : tree.MidAir) {
        if (r.OnModel) {
            if (!Near(tree.SupportPts, r.Lowest, 0.05f) && !Near(points, r.Lowest, 0.05f))
                points.push_back(PointOf({r.Lowest, r.Normal}, headFront));
        } else {
            // No corner of the model in it: a part that grew out of a sliver thinner than a pixel,
            // or supports alone; the model's underside under its middle, if any.
            addUnderside(r.Centre.X, r.Centre.Y, r.Z - 3 * layer, r.Z + layer);
        }
    }
    AddLoadPoints(mesh, *tree.Voxel, rc, load, req, points);
}

// The pillars and bridges the check found inside the model, as ways the next plan must not take
// (joints, pedestals and heads follow the pillars and bridges they belong to). False when none
// is new.
bool AddBlockedWays(const AutoTree& tree, const LayerGrid& grid, std::vector<AutoTree::KnownBlock>& blocked) {
    // A few cells of the check, or a hundredth of a cubic millimetre, are a solid grazing the
    // surface (a pillar that stops at the model, its rounding at the check's pixels), which
    // rerouting would only move elsewhere.
    const double grazing = std::max(4.0 * grid.Pixel * grid.Pixel * grid.Layer, 0.01);
    const std::size_t before = blocked.size();
    auto add = [&](Vertex start, Vertex dir, float distance, float r) {
        for (const AutoTree::KnownBlock& b : blocked)
            if (b.Start.Distance(start) < 1e-3f && b.Dir.Dot(dir) > 0.9999f) return;
        blocked.push_back({start, dir, std::max(0.0f, distance), r});
    };
    for (const InsideElement& e : tree.InsideElements) {
        if (!(e.MM3 > grazing)) continue;
        if (e.Of == CutSolid::Kind::Pillar) {
            const Pillar& p = tree.Build.Pillars[std::size_t(e.Index)];
            const Vertex top = p.Startpoint();
            // The model's top face there lies within a layer above the highest cut inside it.
            add(top, DOWN, top.Z - (e.Top + grid.Layer), p.R);
        } else if (e.Of == CutSolid::Kind::Bridge) {
            const Bridge& b = tree.Build.Bridges[std::size_t(e.Index)];
            if (b.Length() > 0) add(b.Startp, b.Dir(), 0, 0);
        }
    }
    return blocked.size() > before;
}

}  // namespace

std::unique_ptr<AutoTree> RunSupports(Mesh& mesh, const SupportRequest& req, SupportTimings* timings) {
    const SupportCfg& cfg = req.Config;
    cfg.Validate();
    const jobs::Progress& work = req.Work;
    auto check = [&] { work.Check(); };
    mesh.ReImport(mesh);
    mesh.CalcBoundaries();
    CheckSupportInput(mesh, cfg, req.UserPoints, req.AutoPoints);
    check();
    std::optional<Orientation> turned;
    if (cfg.IsOrient) {
        // The orientation takes the first 5 % of the request.
        jobs::Progress orienting = work;
        turned = AutoOrient(mesh, cfg.Threshold, req.SuppDiam, orienting.Part(0.05));
        mesh.CalcBoundaries();
        mesh.ApplyMinZ(cfg.ObjectElevationMM);
        mesh.CalcBoundaries();
        // Turned and lifted, the model may reach farther or show more of its underside.
        CheckSupportInput(mesh, cfg, req.UserPoints, req.AutoPoints);
    }
    check();
    work.Set(0.05);
    // The model's section for the checks depends on the model alone: it is cut beside the
    // placing of the points and the first plan (which only read the model), and waited for
    // before the first check.
    std::optional<ModelSections> sections;
    SideTask cutting;
    if (req.SelfCheck) cutting.Start(req.Seats, [&] { sections.emplace(mesh, req.CheckGrid, req.Seats); });
    // The model stays as it is from plan to plan: every plan shares one ray index (and reports
    // the time it took), built likewise beside the placing of the points, and every check one
    // cut of the model's section.
    std::shared_ptr<RayIndex> index;
    double indexSeconds = 0;
    SideTask indexing;
    indexing.Start(req.Seats, [&] {
        const auto ts = std::chrono::steady_clock::now();
        index = MakeRayIndex(mesh);
        indexSeconds = Since(ts);
    });
    auto t0 = std::chrono::steady_clock::now();
    std::vector<SupportPoint> autoPts;
    if (req.AutoPoints) {
        AutoPoints found = PointGenerator(mesh, cfg.MinDist, cfg.OverhangAngle, cfg.HeadBackRadiusMM, 0.2f).Execute();
        for (const AutoPoint& a : found.Points) autoPts.push_back(PointOf(a, cfg.HeadFrontRadiusMM));
        AddMinima(mesh, autoPts, cfg.HeadFrontRadiusMM);
    }
    if (timings) timings->Points = Since(t0);
    work.Set(0.25);
    check();
    // Automatic points first, then the user's, each with its position in the list as ID.
    // Each automatic pin sized by the underside it carries, among the points of this plan.
    const PinBounds pins = PinBoundsOf(cfg.HeadFrontRadiusMM, cfg.MinDist);
    auto pointsOf = [&](const std::vector<SupportPoint>& automatic) {
        std::vector<SupportPoint> points = automatic;
        SizePins(mesh, points, cfg.MinDist, pins);
        for (const SupportPoint& u : req.UserPoints) {
            SupportPoint s = u;
            s.IsNewIsland = true;
            if (!(s.HeadFrontRadius > 0)) s.HeadFrontRadius = cfg.HeadFrontRadiusMM;
            points.push_back(s);
        }
        for (std::size_t i = 0; i < points.size(); i++) points[i].ID = int(i);
        return points;
    };
    check();
    auto t1 = std::chrono::steady_clock::now();
    std::vector<AutoTree::KnownBlock> blocked;
    double checking = 0;
    auto plan = [&](std::vector<SupportPoint> points) {
        CheckPlanBudget(points.size(), cfg);
        auto tree = std::make_unique<AutoTree>(mesh, std::move(points), cfg.ObjectElevationMM, cfg.HeadPenetrationMM,
                                               cfg.HeadFrontRadiusMM, cfg.HeadBackRadiusMM, cfg.HeadFallbackRadiusMM,
                                               cfg.HeadWidthMM, cfg.BaseRadiusMM, cfg.BaseHeightMM, index);
        if (!index) index = tree->Voxel, indexSeconds = tree->Times.Octree;
        tree->Times.Octree = indexSeconds;
        if (turned) tree->OrientMtrx = ColumnMajor(turned->transform);
        tree->Work = work;
        tree->Seats = req.Seats;
        tree->Blocked = blocked;
        if (req.Straight) tree->RunStraightSupport(cfg.Bracing);
        else tree->RunSimpleSupport(cfg.Bracing, cfg.B2B, cfg.UseTree);
        SizeByLoad(tree->Build);
        return tree;
    };
    indexing.Wait();
    auto tree = plan(pointsOf(autoPts));
    work.Set(0.5);
    if (req.SelfCheck) {
        // What the section still takes once the plan is made is the check's.
        auto ts = std::chrono::steady_clock::now();
        cutting.Wait();
        checking += Since(ts);
        // Each region the check finds in mid-air gets a point at its lowest part (with the
        // surface normal there), each pillar or bridge it finds inside the model becomes a way
        // the planner may not take, and the whole tree is planned again; a round that adds
        // neither (every lowest part already has a point) ends the mending. Planning from the
        // user's points alone adds no point: a point the user removed stays removed.
        const int rounds = req.CheckRounds;
        for (int round = 0;; round++) {
            check();
            auto tc = std::chrono::steady_clock::now();
            ContactLoad load = CheckTree(mesh, *tree, req, *sections);
            tree->WorstContactArea = load.Worst;
            checking += Since(tc);
            // Each round of checking and planning again takes its share of what is left.
            work.Set(0.5 + 0.45 * double(round + 1) / double(rounds + 1));
            if (round >= rounds) break;
            std::size_t before = autoPts.size();
            if (req.AutoPoints) {
                AddMendingPoints(mesh, *tree, load, req, autoPts);
                if (autoPts.size() > before) {
                    check();
                    auto tt = std::chrono::steady_clock::now();
                    SpreadTips(mesh, *tree->Voxel, req, *sections, tree->Build, before, autoPts);
                    checking += Since(tt);
                }
            }
            const bool rerouted = AddBlockedWays(*tree, req.CheckGrid, blocked);
            if (autoPts.size() == before && !rerouted) break;
            tree = plan(pointsOf(autoPts));
            if (timings) timings->CheckRounds++;
        }
    }
    if (timings) {
        timings->Planning = Since(t1) - checking;
        timings->Check = checking;
    }
    check();
    work.Set(0.95);
    if (req.Baseplate && !tree->Build.Heads.empty()) {
        auto t2 = std::chrono::steady_clock::now();
        Mesh plate = Generate(mesh, PedestalMeshes(tree->Build), cfg.BaseHeightMM);
        tree->BaseplateV = plate.V;
        tree->BaseplateT = plate.T;
        if (timings) timings->Baseplate = Since(t2);
    }
    check();
    work.Set(1);
    return tree;
}

}  // namespace stiltwork::supports
