// Where the support resin of a model goes: the model is read, repaired and planned as
// `stiltwork slice --repair --supports --baseplate` plans it (default supports unless a
// configuration is given), and the volume of every kind of solid is summed from the elements'
// sizes (heads and anchors as the hull of their two spheres, pillars as frustums with their
// widening foot, pedestals, joint and junction spheres, bridges and cross bridges as cylinders,
// the baseplate from its triangles). Solids that overlap count once each, so the sum is above
// the lit volume; the shares show which kind to look at.
//
//     build/bench/resin_parts MODEL.stl [CONFIG.json] [--pixel MM] [--scale F]
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/model_fixes.hpp"
#include "supports/support_pipeline.hpp"

using namespace stiltwork;
using geometry::Vertex;

namespace {
constexpr double kPi = 3.14159265358979;

double Frustum(double h, double r1, double r2) { return kPi * h * (r1 * r1 + r1 * r2 + r2 * r2) / 3; }
double Ball(double r) { return 4 * kPi * r * r * r / 3; }

// A head: half its back sphere, the cone to the pin, half its pin sphere.
double HeadVolume(const supports::Head& h) {
    const double d = h.WidthMM + h.RBackMM + h.RPinMM;
    return Ball(h.RBackMM) / 2 + Frustum(d, h.RBackMM, h.RPinMM) + Ball(h.RPinMM) / 2;
}

double MeshVolume(const std::vector<Vertex>& v, const std::vector<std::uint32_t>& t) {
    double sum = 0;
    for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
        const Vertex a = v[t[i]], b = v[t[i + 1]], c = v[t[i + 2]];
        sum += double(a.X) * (double(b.Y) * c.Z - double(b.Z) * c.Y) -
               double(a.Y) * (double(b.X) * c.Z - double(b.Z) * c.X) +
               double(a.Z) * (double(b.X) * c.Y - double(b.Y) * c.X);
    }
    return std::fabs(sum) / 6;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: resin_parts MODEL.stl [CONFIG.json] [--pixel MM] [--scale F]\n");
        return 2;
    }
    supports::SupportRequest req;
    req.Baseplate = true;
    float pixel = 0.04725f, scale = 1;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--pixel" && i + 1 < argc) pixel = std::stof(argv[++i]);
        else if (a == "--scale" && i + 1 < argc) scale = std::stof(argv[++i]);
        else {
            std::ifstream in(a);
            req.Config = nlohmann::json::parse(in).get<supports::SupportCfg>();
        }
    }
    req.CheckGrid = {pixel, 0.05f};
    geometry::Mesh mesh = app::ReadModel(argv[1]);
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    app::RepairModel(mesh);
    (void)quiet;
    for (Vertex& v : mesh.V) v = v.MulScalar(scale);
    mesh.ApplyMinZ(req.Config.ObjectElevationMM);
    mesh.CalcBoundaries();
    auto tree = supports::RunSupports(mesh, req);
    const supports::TreeBuild& b = tree->Build;

    double heads = 0, anchors = 0, pillars = 0, widening = 0, pedestals = 0, spheres = 0, bridges = 0, braces = 0;
    double groundH = 0, modelH = 0;
    int ground = 0, onModel = 0;
    for (const auto& h : b.Heads)
        if (h.IsValid()) heads += HeadVolume(h);
    for (const auto& h : b.Anchors) anchors += HeadVolume(h);
    for (const auto& p : b.Pillars) {
        const double rb = p.RBottom > 0 ? p.RBottom : p.R;
        pillars += Frustum(p.Height, p.R, rb);
        widening += Frustum(p.Height, p.R, rb) - Frustum(p.Height, p.R, p.R);
        if (std::fabs(p.Endpt.Z) < 1e-3f) ground++, groundH += p.Height;
        else onModel++, modelH += p.Height;
    }
    for (const auto& p : b.Pedestals) pedestals += Frustum(p.Height, p.RBottom, p.RTop);
    for (const auto& j : b.Junctions) spheres += Ball(j.R);
    for (const auto& j : b.Joints) spheres += Ball(j.R);
    for (const auto& r : b.Bridges) bridges += kPi * r.R * r.R * r.Length();
    for (const auto& r : b.Crossbridges) braces += kPi * r.R * r.R * r.Length();
    const double plate = MeshVolume(tree->BaseplateV, tree->BaseplateT);
    const double all = heads + anchors + pillars + pedestals + spheres + bridges + braces + plate;
    auto row = [&](const char* what, double v) { std::printf("  %-22s %9.1f mm³ %5.1f %%\n", what, v, 100 * v / all); };
    std::printf(
        "%s: %zu pillars (%d to the plate, mean %.1f mm; %d on the model, mean %.1f mm), %zu bridges, "
        "%zu cross bridges, %zu anchors, %zu junctions, %zu joints\n",
        argv[1], b.Pillars.size(), ground, ground ? groundH / ground : 0, onModel, onModel ? modelH / onModel : 0,
        b.Bridges.size(), b.Crossbridges.size(), b.Anchors.size(), b.Junctions.size(), b.Joints.size());
    row("heads", heads);
    row("anchors", anchors);
    row("pillars", pillars);
    row("  of it widening", widening);
    row("pedestals", pedestals);
    row("junctions and joints", spheres);
    row("bridges", bridges);
    row("cross bridges", braces);
    row("baseplate", plate);
    std::printf("  %-22s %9.1f mm³\n", "all (overlaps twice)", all);
    return 0;
}
