#include "supports/auto_tree.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "supports/embree_index.hpp"
#include "supports/point_clusters.hpp"

namespace stiltwork::supports {

using geometry::MaxFloat32;

namespace {
const float kPi = 3.1415927f;

// Also restarts the clock at t, so successive calls time consecutive stages without overlap.
double Since(std::chrono::steady_clock::time_point& t) {
    auto now = std::chrono::steady_clock::now();
    double s = std::chrono::duration<double>(now - t).count();
    t = now;
    return s;
}

// The ray index over the model, timed into the tree's step times.
std::unique_ptr<RayIndex> TimedIndex(Mesh& mesh, double& seconds) {
    auto t = std::chrono::steady_clock::now();
    auto tree = MakeRayIndex(mesh);
    seconds = Since(t);
    return tree;
}

Vertex Direction(float polar, float azimuth) {
    return Vertex{std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar)}
        .Normalize();
}
}  // namespace

AutoTree::AutoTree(Mesh& mesh, std::vector<SupportPoint> points, float objectElevation, float headPenetration,
                   float headFrontRadius, float headBackRadius, float headFallbackRadius, float headWidth,
                   float baseRadius, float baseHeight, std::shared_ptr<RayIndex> index)
    : Model(mesh),
      SupportPts(std::move(points)),
      Build(SupportPts.size()),
      Voxel(index ? std::move(index) : TimedIndex(mesh, Times.Octree)),
      rc_(mesh, FaceBoth) {
    (void)headFallbackRadius;  // accepted, not read: the fallback radius is the front radius
    Config.headFrontRadiusMM = headFrontRadius;
    Config.headPenetrationMM = headPenetration;
    Config.headBackRadiusMM = headBackRadius;
    Config.headFallbackRadiusMM = headFrontRadius;
    Config.headWidthMM = headWidth;
    Config.baseRadiusMM = baseRadius;
    Config.baseHeightMM = baseHeight;
    Config.objectElevationMM = objectElevation;
}

// useTree swaps both the grouping step and the ground routing, and each grouping step runs before
// its own routing. Times.Routing covers grouping, ground and model routing together.
void AutoTree::RunSimpleSupport(bool bracing, bool b2b, bool useTree) {
    auto t = std::chrono::steady_clock::now();
    FilterAddHeads(false);
    Times.Heads = Since(t);
    CheckNow();
    if (useTree) {
        ClusterPillars();
        Routing2GroundTree();
    } else {
        Classify();
        Routing2Ground();
    }
    CheckNow();
    Routing2Model(b2b, useTree);
    Times.Routing = Since(t);
    CheckNow();
    if (bracing) InterconnectPillars();
    Times.Bracing = Since(t);
}

void AutoTree::RunStraightSupport(bool bracing) {
    for (auto& p : SupportPts) {
        p.Nx = 0, p.Ny = 0, p.Nz = -1;
        p.IsNewIsland = false;
    }
    auto t = std::chrono::steady_clock::now();
    FilterAddHeads(true);
    Times.Heads = Since(t);
    Config.groundFacingOnly = true;
    CheckNow();
    Classify();
    Routing2Ground();
    Times.Routing = Since(t);
    CheckNow();
    if (bracing) InterconnectPillars();
    Times.Bracing = Since(t);
}

std::optional<AutoTree::HeadScore> AutoTree::OptimizeHead(RayCast& rc, const Head& head, float p0, float a0,
                                                          float width, float rBack) const {
    // A fixed grid around the first direction: polar +-45 degrees, azimuth +-45..135 degrees.
    const float sp = ((p0 + kPi / 2) - (p0 - kPi / 2)) / (8.0f / 2);
    const float sa = 2 * kPi / 8;
    const float minDown = std::cos(1.3962634f);
    for (int i = 0; i <= 1; i++)
        for (int j = 0; j <= 3; j++) {
            std::vector<float> polars = i == 0 ? std::vector<float>{p0} : std::vector<float>{p0 - sp * i, p0 + sp * i};
            std::vector<float> azimuths =
                j == 0 ? std::vector<float>{a0} : std::vector<float>{a0 - sa * j, a0 + sa * j};
            for (float t : polars)
                for (float u : azimuths) {
                    if (t < kPi - Config.normalCutoffAngle) continue;
                    Vertex d = Direction(t, u);
                    if (!(-d.Z >= minDown && -d.Z >= 0)) continue;
                    float L = 2 * rBack + width + 2 * Config.headFrontRadiusMM - Config.headPenetrationMM;
                    auto h = HeadWithMesh(rc, head.Pos, d, head.RPinMM, rBack, width, L);
                    if (!h) return HeadScore{MaxFloat32, t, u, width};
                    if (L < h->Distance) return HeadScore{h->Distance, t, u, width};
                }
        }
    return std::nullopt;
}

void AutoTree::EvaluateHead(RayCast& rc, Head& head, const SupportPoint& p, bool straight) const {
    Vertex n = p.Normal();
    float polar = kPi / 2 - std::asin(std::clamp(n.Z, -1.0f, 1.0f));
    float azimuth = std::atan2(n.Y, n.X);
    if (polar < kPi - Config.normalCutoffAngle) return;  // faces up: no head
    polar = std::max(polar, kPi - Config.bridgeSlope);
    Vertex d = Direction(polar, azimuth);
    float w = Config.headWidthMM;
    float rBack = Config.headBackRadiusMM;
    float L = 2 * rBack + w + 2 * Config.headFrontRadiusMM - Config.headPenetrationMM;
    auto h = HeadWithMesh(rc, p.Position(), d, head.RPinMM, rBack, L, L);
    float score = h ? h->Distance : MaxFloat32;
    if (L > score) {
        if (straight) return;
        auto best = OptimizeHead(rc, head, polar, azimuth, w, rBack);
        if (best && best->Score > L) {
            d = Direction(best->Polar, best->Azimuth);
            score = best->Score;
        } else {
            // Where no full head fits (between a fang and the jaw, under a toe), a shorter head
            // and then a thinner one, pointing along the clamped normal or straight down.
            bool found = false;
            for (HeadSize t : FallbackSizes(head.RPinMM)) {
                float l = 2 * t.RBack + t.Width + 2 * Config.headFrontRadiusMM - Config.headPenetrationMM;
                for (Vertex dir : {d, DOWN}) {
                    auto hit = HeadWithMesh(rc, p.Position(), dir, head.RPinMM, t.RBack, l, l);
                    if (hit && !(l < hit->Distance)) continue;
                    if (p.Z + l * dir.Z < GroundLevel) continue;
                    d = dir, w = t.Width, rBack = t.RBack, L = l;
                    score = hit ? hit->Distance : MaxFloat32;
                    found = true;
                    break;
                }
                if (found) break;
            }
            if (!found) return;
        }
    }
    if (!(L < score)) return;
    if (p.Z + L * d.Z < GroundLevel) return;
    head.ID = p.ID;
    head.Dir = d;
    head.RBackMM = rBack;
    KeepHeadLength(head, w);
}

void AutoTree::KeepHeadLength(Head& h, float width) const {
    // A pin sized by its load is as long as the configured one: the width takes up the
    // difference, so the junction stays where the clearance was tested. A thicker pin grows
    // only as far as the width allows.
    float slack = width + 2 * (Config.headFrontRadiusMM - h.RPinMM);
    if (slack < 0) h.RPinMM += slack / 2, slack = 0;
    h.WidthMM = slack;
}

std::vector<AutoTree::HeadSize> AutoTree::FallbackSizes(float rPin) const {
    const float thin = std::max(rPin, 0.6f * Config.headBackRadiusMM);
    std::vector<HeadSize> out{{0, Config.headBackRadiusMM}};
    if (thin < Config.headBackRadiusMM) out.push_back({0, thin});
    return out;
}

void AutoTree::FilterAddHeads(bool straight) {
    auto clusters = ClusterSupportPoints(Model, SupportPts, 2, 0.1f, Work);
    std::vector<Head> cand(SupportPts.size());
    for (std::size_t i = 0; i < SupportPts.size(); i++) {
        const SupportPoint& p = SupportPts[i];
        Head& h = cand[i];
        h.ID = -1;
        h.Dir = p.Normal();
        h.Pos = p.Position();
        h.RBackMM = std::numeric_limits<float>::quiet_NaN();
        h.RPinMM = p.HeadFrontRadius;
        h.WidthMM = 0;
        h.PenetrationMM = Config.headPenetrationMM;
    }
    // Points carry their position as ID; roots index the candidate list.
    std::vector<int> roots;
    for (const auto& c : clusters)
        if (!c.empty() && c.front() >= 0 && std::size_t(c.front()) < cand.size()) roots.push_back(c.front());
    // One task per cluster root, at most Seats.Count at once; each writes only its own head.
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failMutex;
    // Nothing may leave a worker thread (an exception there ends the process): a failed
    // allocation or a cancellation is kept and rethrown on the request's thread, and the other
    // workers stop at their next point.
    auto keep = [&] {
        std::lock_guard g(failMutex);
        if (!failure) failure = std::current_exception();
        next.store(roots.size());
    };
    auto work = [&] {
        try {
            RayCast rc(Model, FaceBoth);
            for (;;) {
                std::size_t k = next.fetch_add(1);
                if (k >= roots.size()) return;
                int i = roots[k];
                // A cancelled task stops the heads within a few points, not after all of them.
                if (k % 16 == 0) Work.Check();
                if (Seats.Take) Seats.Take();
                try {
                    EvaluateHead(rc, cand[i], SupportPts[i], straight);
                } catch (...) {
                    keep();
                }
                if (Seats.Give) Seats.Give();
            }
        } catch (...) {
            keep();
        }
    };
    int n = std::max(1, std::min<int>(Seats.Count, int(roots.size())));
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(n));
    // A thread the system cannot start (no address space left for its stack) leaves the work to
    // the threads already running.
    try {
        for (int t = 1; t < n; t++) threads.emplace_back(work);
    } catch (const std::system_error& e) {
        log::Add("Supports", log::Warning, "fewer head workers than asked", e.what());
    }
    work();
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
    for (std::size_t i = 0; i < cand.size(); i++)
        if (cand[i].ID >= 0) {
            Build.AddHead(int(i), cand[i]);
            IHeads.push_back(std::uint32_t(i));
        }
}

void to_json(nlohmann::json& j, const TreeJSONParts& t) {
    j = {{"tree", t.Build}, {"orient", t.Orient}};
    // Every point planned from, automatic ones first, in the ids the tree's head_indices use:
    // the interface edits this list and sends it back as the next request's points.
    j["points"] = t.Points;
    nlohmann::json v = nlohmann::json::array();
    for (const auto& p : t.BaseplateV) v.push_back({{"X", p.X}, {"Y", p.Y}, {"Z", p.Z}});
    j["baseV"] = t.BaseplateV.empty() ? nlohmann::json(nullptr) : v;
    nlohmann::json air = nlohmann::json::array();
    for (const MidAirRegion& r : t.MidAir) {
        nlohmann::json one = {{"layer", r.Layer},
                              {"area", r.Area},
                              {"pos", {{"X", r.Centre.X}, {"Y", r.Centre.Y}, {"Z", r.Centre.Z}}},
                              {"on_model", r.OnModel}};
        if (r.OnModel) one["lowest"] = {{"X", r.Lowest.X}, {"Y", r.Lowest.Y}, {"Z", r.Lowest.Z}};
        air.push_back(std::move(one));
    }
    j["midair"] = std::move(air);
    j["contact_area"] = t.ContactArea;
    j["inside_mm3"] = t.InsideVolume;
    j["baseT"] = t.BaseplateT.empty() ? nlohmann::json(nullptr) : nlohmann::json(t.BaseplateT);
}

void to_json(nlohmann::json& j, const AutoTree& t) {
    to_json(j, TreeJSONParts{t.Build, t.OrientMtrx, t.SupportPts, t.MidAir, t.WorstContactArea, t.InsideVolume,
                             t.BaseplateV, t.BaseplateT});
}

}  // namespace stiltwork::supports
