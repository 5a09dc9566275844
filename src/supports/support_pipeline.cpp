#include "supports/support_pipeline.hpp"

#include <array>
#include <chrono>
#include <optional>

#include "supports/baseplate.hpp"
#include "supports/orienter.hpp"
#include "supports/point_generator.hpp"
#include "supports/tree_mesh.hpp"
#include "supports/tree_sizing.hpp"

namespace stiltwork::supports {

namespace {
double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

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

std::unique_ptr<AutoTree> RunSupports(Mesh& mesh, const SupportRequest& req, SupportTimings* timings) {
    const SupportCfg& cfg = req.Config;
    cfg.Validate();
    auto progress = [&](int d) {
        if (req.Progress) req.Progress(d);
    };
    auto check = [&] {
        if (req.Check) req.Check();
    };
    mesh.CalcBoundaries();
    check();
    std::optional<Orientation> turned;
    if (cfg.IsOrient) {
        meshops::Control control;
        control.checkpoint = check;
        turned = AutoOrient(mesh, cfg.Threshold, req.SuppDiam, control);
        mesh.CalcBoundaries();
        mesh.ApplyMinZ(cfg.ObjectElevationMM);
        mesh.CalcBoundaries();
    }
    check();
    progress(10);
    auto t0 = std::chrono::steady_clock::now();
    AutoPoints autoPts;
    if (req.AutoPoints)
        autoPts = PointGenerator(mesh, cfg.MinDist, cfg.OverhangAngle, cfg.HeadBackRadiusMM, 0.2f).Execute();
    if (timings) timings->Points = Since(t0);
    progress(35);
    check();
    std::vector<SupportPoint> points;
    for (std::size_t i = 0; i < autoPts.Points.size(); i++) {
        const AutoPoint& a = autoPts.Points[i];
        SupportPoint s;
        s.ID = int(i);
        s.HeadFrontRadius = cfg.HeadFrontRadiusMM;
        s.IsNewIsland = true;
        s.Nx = a.Normal.X, s.Ny = a.Normal.Y, s.Nz = a.Normal.Z;
        s.X = a.Position.X, s.Y = a.Position.Y, s.Z = a.Position.Z;
        points.push_back(s);
    }
    for (std::size_t i = 0; i < req.UserPoints.size(); i++) {
        SupportPoint s = req.UserPoints[i];
        s.ID = int(autoPts.Points.size() + i);
        s.IsNewIsland = true;
        if (!(s.HeadFrontRadius > 0)) s.HeadFrontRadius = cfg.HeadFrontRadiusMM;
        points.push_back(s);
    }
    progress(10);
    check();
    auto t1 = std::chrono::steady_clock::now();
    auto tree = std::make_unique<AutoTree>(mesh, std::move(points), cfg.ObjectElevationMM,
                                           cfg.HeadPenetrationMM, cfg.HeadFrontRadiusMM,
                                           cfg.HeadBackRadiusMM, cfg.HeadFallbackRadiusMM,
                                           cfg.HeadWidthMM, cfg.BaseRadiusMM, cfg.BaseHeightMM);
    if (turned) tree->OrientMtrx = ColumnMajor(turned->transform);
    tree->Check = req.Check;
    tree->Seats = req.Seats;
    progress(10);
    if (req.Straight)
        tree->RunStraightSupport(cfg.Bracing);
    else
        tree->RunSimpleSupport(cfg.Bracing, cfg.B2B, cfg.UseTree);
    SizeByLoad(tree->Build);
    if (timings) timings->Planning = Since(t1);
    check();
    progress(10);
    if (req.Baseplate && !tree->Build.Heads.empty()) {
        auto t2 = std::chrono::steady_clock::now();
        Mesh plate = Generate(mesh, PedestalMeshes(tree->Build), cfg.BaseHeightMM);
        tree->BaseplateV = plate.V;
        tree->BaseplateT = plate.T;
        if (timings) timings->Baseplate = Since(t2);
    }
    check();
    return tree;
}

}  // namespace stiltwork::supports
