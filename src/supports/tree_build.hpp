#pragma once
// The support structure the planner produces, in the form the interface receives as JSON: heads
// touching the model, pillars down to the plate or onto the model, bridges between them,
// pedestals, anchors and bracing. Every element's id is its position in its list; -1 means none.
// The JSON carries every element's size and the junction and joint spheres, so the solids made
// from it (for the view, or to slice) are the ones the planner made.
#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "geometry/vertex.hpp"

namespace stiltwork::supports {

using geometry::Vertex;

struct Head {
    int ID = -1;
    Vertex Dir;  // from the touched point into the support (anchors: to the pillar's end)
    Vertex Pos;  // the point on the model
    float RBackMM = 0, RPinMM = 0, WidthMM = 0, PenetrationMM = 0;
    int PillarID = -1;
    int BridgeID = -1;
    int IsStartBridge = 0;

    float RealWidth() const { return 2 * RPinMM + WidthMM + 2 * RBackMM; }
    float Fullwidth() const { return RealWidth() - PenetrationMM; }
    // Where the head meets its pillar or bridge.
    Vertex JunctionPoint() const { return Pos.Add(Dir.MulScalar(Fullwidth() - RBackMM)); }
    void Invalidate() { ID = -1; }
    bool IsValid() const { return ID >= 0; }
};

struct Pillar {
    int ID = 0;
    float Height = 0;
    float R = 0;
    float RBottom = 0;  // the foot's radius when the pillar widens downwards; 0: R all along
    Vertex Endpt;       // the lower end
    bool StartsFromHead = false;
    int StartJunctionID = -1;
    std::uint32_t BridgesCount = 0;
    std::vector<int> Bridges;
    std::vector<std::uint32_t> IsStartBridge;
    std::vector<int> CrossBridges;
    std::vector<std::uint32_t> IsStartCBridge;
    std::vector<int> Junctions;
    std::vector<int> Joints;
    int BaseId = -1;
    std::uint32_t Links = 0;

    Vertex Startpoint() const { return Endpt.Add({0, 0, Height}); }
};

struct Bridge {
    int ID = 0;
    float R = 0;
    Vertex Startp, Endp;
    std::vector<int> Junctions;
    std::vector<int> Joints;

    float Length() const { return Endp.Sub(Startp).Length(); }
    Vertex Dir() const { return Endp.Sub(Startp).Normalize(); }
};

struct Pedestal {
    int ID = 0;
    float Height = 0, RBottom = 0, RTop = 0;
    Vertex Pos;  // the centre of its bottom
};

struct Junction {
    int ID = 0;
    float R = 0;
    Vertex Pos;
};

struct Joint {
    int ID = 0;
    float R = 0;
    Vertex Pos, Dir;
};

struct DiffBridge {
    int ID = 0;
    float R = 0, EndR = 0;
    Vertex Startp, Endp;
};

struct TreeBuild {
    std::vector<Head> Heads;
    std::vector<std::uint32_t> HeadIndices;  // per support point, its head's position in Heads
    float GroundLevel = 0;
    std::vector<DiffBridge> Diffbridges;
    std::vector<Bridge> Bridges;
    std::vector<Junction> Junctions;
    std::vector<Joint> Joints;
    std::vector<Pillar> Pillars;
    std::vector<Pedestal> Pedestals;
    std::vector<Head> Anchors;
    std::vector<Bridge> Crossbridges;

    explicit TreeBuild(std::size_t points = 0) : HeadIndices(points, 0) {}

    void AddHead(int pointIndex, Head head);
    int AddAnchor(float rPin, float rBack, float width, float penetration, Vertex pos, Vertex dir);
    // From the head's junction point to end, the head's back radius; the head starts it.
    int AddNewBridge(int pointIndex, Vertex end);
    int AddBridge(Vertex start, Vertex end, float r);
    int AddCrossbridge(Vertex start, Vertex end, float r);
    // Straight down from the head's junction point.
    int AddPillar(int pointIndex, float height);
    int AddNewPillar(Vertex lowerEnd, float height, float r);
    int AddExistPillar(Pillar p);
    int AddJunction(float r, Vertex pos);
    int AddJoint(float r, Vertex pos, Vertex dir);
    void IncrementBridges(int pillar);
    void IncrementLinks(int pillar);

    Head& HeadOf(int pointIndex) { return Heads[HeadIndices[pointIndex]]; }
};

// Lists never filled are written as null; "heads" and "head_indices" are always lists.
void to_json(nlohmann::json& j, const TreeBuild& t);
// Reads what to_json writes (unknown keys ignored). Sizes missing from older JSON read as 0:
// ApplyRadii fills them.
void from_json(const nlohmann::json& j, TreeBuild& t);

}  // namespace stiltwork::supports
