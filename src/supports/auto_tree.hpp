#pragma once
// Turns support points into a support structure: a head at every point that can be reached, a
// pillar from each head to the plate where the way down is clear, heads sharing one pillar
// through bridges where they are close (tree mode), bridges that carry a head sideways to a
// clear spot, pillars standing on the model where nothing else works, pedestals under pillars
// that reach the plate, and bracing between neighbouring pillars.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/job.hpp"
#include "geometry/mesh.hpp"
#include "supports/layer_check.hpp"
#include "supports/pillar_index.hpp"
#include "supports/support_config.hpp"
#include "supports/support_point.hpp"
#include "supports/tree_build.hpp"
#include "supports/voxel.hpp"
#include "supports/worker_seats.hpp"

namespace stiltwork::supports {

inline constexpr float GroundLevel = 0;
inline const Vertex DOWN{0, 0, -1};

class AutoTree {
  public:
    // index, when given, is a ray index over this mesh built before (a plan made again for
    // more points shares the first plan's instead of building its own).
    AutoTree(Mesh& mesh, std::vector<SupportPoint> points, float objectElevation, float headPenetration,
             float headFrontRadius, float headBackRadius, float headFallbackRadius, float headWidth, float baseRadius,
             float baseHeight, std::shared_ptr<RayIndex> index = nullptr);

    void RunSimpleSupport(bool bracing, bool b2b, bool useTree);
    void RunStraightSupport(bool bracing);

    // Seconds each step of a run took: the ray index (built with the tree), head placement,
    // routing (to the plate and onto the model) and bracing.
    struct StepTimes {
        double Octree = 0, Heads = 0, Routing = 0, Bracing = 0;
    };
    StepTimes Times;

    // The run's job: checked between heads during long loops, a cancel stops the run (Canceled).
    jobs::Progress Work;
    WorkerSeats Seats;

    // The planner's record (Config, Model and DownScans are "Cnfg", "Msh" and "Hd2grndScans"
    // for short).
    TreeConfig Config;
    Mesh& Model;  // the model the supports hold
    std::vector<SupportPoint> SupportPts;
    TreeBuild Build;
    std::vector<std::uint32_t> IHeads;
    std::vector<std::uint32_t> IHeadsOnModel;
    // Per accepted head: what its scan straight down met (nothing: clear to the plate).
    std::map<std::uint32_t, std::optional<Hit>> DownScans;
    std::vector<std::vector<int>> PillarClusters;
    PillarIndex PillarIndx;
    // The ray index over Model: Embree's hierarchy (the true nearest hit of every clearance ray,
    // faster than the octree march), or the octree when Embree cannot start.
    std::shared_ptr<RayIndex> Voxel;
    std::array<float, 16> OrientMtrx{};
    // Regions the planner's own check still finds in mid-air ("midair"); empty when unchecked.
    std::vector<MidAirRegion> MidAir;
    // The most model area one tip carries over the first millimetre of a region ("contact_area",
    // mm²); 0 when unchecked.
    float WorstContactArea = 0;
    // The volume of pillars, bridges, joints and pedestals inside the model ("inside_mm3"; heads
    // and anchors not counted, nor the bracing between pillars).
    double InsideVolume = 0;
    // The elements that make up InsideVolume, with their share.
    std::vector<InsideElement> InsideElements;
    // Ways an earlier plan took through the model where the clearance rays slipped past a part
    // thinner than their spacing (a limb, a fang). A bridge from Start along Dir meets the model
    // Distance mm on; a pillar (R > 0) stood in a column of radius R round Start and met the model
    // Distance mm below Start, so any pillar or bridge reaching that depth within R of the column
    // (and its own radius) meets it there too. The clearance tests answer those hits, so a plan
    // made again routes those heads another way.
    struct KnownBlock {
        Vertex Start, Dir;
        float Distance = 0;
        float R = 0;
    };
    std::vector<KnownBlock> Blocked;
    std::vector<Vertex> BaseplateV;
    std::vector<std::uint32_t> BaseplateT;

    // --- steps, public for tests ---
    void FilterAddHeads(bool straight = false);
    void Classify();
    void ClusterPillars();
    void Routing2Ground();
    void Routing2GroundTree();
    void Routing2Model(bool b2b, bool useTree);
    void InterconnectPillars();

    // --- clearance (each caller brings its own RayCast so head tasks run side by side) ---
    std::optional<Hit> HeadWithMesh(RayCast& rc, Vertex p, Vertex d, float rPin, float rBack, float length,
                                    float stop) const;
    std::optional<Hit> BridgeWithMesh(RayCast& rc, Vertex p, Vertex d, float r, float stop) const;
    bool BridgeWithMeshIsHit(RayCast& rc, Vertex p, Vertex d, float r) const;

    bool Connect2NearPillar(std::uint32_t head, int pillar);
    bool SearchPillarAndConnect(std::uint32_t head);
    // A head with a clear way down that shares no pillar: bridged onto the nearest pillar on the
    // plate that has room for it, when the bridge is shorter than the pillar it saves.
    bool BridgeToNeighbour(std::uint32_t head);
    bool Connect2Ground(std::uint32_t head);
    bool Connect2GroundDir(std::uint32_t head, Vertex d);
    bool Connect2ModelBody(std::uint32_t head);
    int CreateGroundPillar(int head, Vertex top, Vertex dir, float r);
    void AddPillarBase(int pillar);
    bool Interconnect(int p1, int p2);

    // The last ways for a head that no route reached: aimed straight down (full, shorter and
    // thinner) to a pillar to the plate, a bridge to a neighbouring pillar or a pillar on the
    // model below. False when the model blocks them all; the head is then left as it was.
    bool RescueHead(std::uint32_t head, bool b2b, bool useTree);

    // Points left without a head that would take one (not facing up, no reached point within
    // 0.1 mm), and whether a straight pillar from the point to the plate would fit (a head of any
    // of the tried sizes pointing straight down, and a clear way down from its end).
    std::vector<int> UnreachedPoints();
    bool StraightPillarFits(int point);

  private:
    struct HeadSize {
        float Width = 0, RBack = 0;
    };
    std::vector<HeadSize> FallbackSizes(float rPin) const;
    // Sets the head's width for a head of the configured length with its own pin.
    void KeepHeadLength(Head& h, float width) const;
    struct HeadScore {
        float Score = 0, Polar = 0, Azimuth = 0, Width = 0;
    };
    void EvaluateHead(RayCast& rc, Head& head, const SupportPoint& p, bool straight) const;
    std::optional<HeadScore> OptimizeHead(RayCast& rc, const Head& head, float polar, float azimuth, float width,
                                          float rBack) const;
    std::optional<Vertex> OptimizeBridge(RayCast& rc, Vertex junction, Vertex dir, float r) const;
    std::optional<Hit> HitSamplePinhead(RayCast& rc, const struct Rings& rings, int i, float sd) const;
    std::optional<Hit> HitSample(RayCast& rc, Vertex s, Vertex d, float r, float sd) const;
    std::optional<Hit> ScanDown(std::uint32_t head);
    // The bracing links a pillar needs for its height (0, 1 or 2, at most pillarCascadeNeighbors).
    int LinksNeeded(const Pillar& p) const;
    void Cascade(std::size_t entry, const std::vector<int>& neighbours, std::vector<std::pair<int, int>>& pairs);
    void CheckNow() const { Work.Check(); }

    RayCast rc_;
};

// What the tree JSON is written from: the structure, the planner's turn, the points planned
// from, what its check still finds in mid-air, and the baseplate's vertices and triangles. A
// holder of a finished plan that no longer has the planner writes the same JSON from what it kept.
struct TreeJSONParts {
    const TreeBuild& Build;
    const std::array<float, 16>& Orient;
    const std::vector<SupportPoint>& Points;
    const std::vector<MidAirRegion>& MidAir;
    float ContactArea = 0;
    double InsideVolume = 0;
    const std::vector<Vertex>& BaseplateV;
    const std::vector<std::uint32_t>& BaseplateT;
};

// {"tree": ..., "orient": [16], "points": [...], "baseV": [...], "midair": [...],
//  "contact_area": mm², "inside_mm3": mm³, "baseT": [...]}
void to_json(nlohmann::json& j, const TreeJSONParts& t);
void to_json(nlohmann::json& j, const AutoTree& t);

}  // namespace stiltwork::supports
