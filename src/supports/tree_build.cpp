/*
 * Collects the elements of a support tree while it is planned, and carries the finished tree
 * through JSON. Elements refer to one another by integer, and the add methods give a new element
 * its position in its list as ID (a head takes its support point's index instead). The head of a
 * point must therefore be added before the bridge or pillar that starts from it. Writing and
 * reading mirror each other: empty lists may travel as null, and reading numbers elements by
 * position again, so list order must survive the trip.
 */
#include "supports/tree_build.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace stiltwork::supports {

using nlohmann::json;

namespace {
// Only an exact 0 counts as not given; a negative or very small radius passes through unchanged.
float Or(float r, float fallback) { return r == 0 ? fallback : r; }
}  // namespace

// Heads may arrive in any order, so HeadIndices maps a point's index to its head's position: if
// point 5 is the first to get a head, HeadIndices[5] becomes 0 while the head's ID is 5.
// HeadIndices is not grown here; for an index outside it the head is stored but gets no entry.
void TreeBuild::AddHead(int pointIndex, Head head) {
    head.ID = pointIndex;
    Heads.push_back(head);
    if (pointIndex >= 0 && std::size_t(pointIndex) < HeadIndices.size())
        HeadIndices[pointIndex] = std::uint32_t(Heads.size() - 1);
}

// An anchor shares the Head record but not its numbering: its ID is its position in Anchors, not a
// point index, and HeadIndices stays untouched.
int TreeBuild::AddAnchor(float rPin, float rBack, float width, float penetration, Vertex pos, Vertex dir) {
    Head a;
    a.ID = int(Anchors.size());
    a.RPinMM = rPin, a.RBackMM = rBack, a.WidthMM = width, a.PenetrationMM = penetration;
    a.Pos = pos, a.Dir = dir;
    Anchors.push_back(a);
    return a.ID;
}

// Starts the bridge at the head's junction point and links it from the head's side too, through
// BridgeID and IsStartBridge. AddBridge makes the same element between free points and leaves such
// links to its caller.
int TreeBuild::AddNewBridge(int pointIndex, Vertex end) {
    Head& h = HeadOf(pointIndex);
    Bridge b;
    b.ID = int(Bridges.size());
    b.R = Or(h.RBackMM, 0.8f);
    b.Startp = h.JunctionPoint();
    b.Endp = end;
    Bridges.push_back(b);
    h.BridgeID = b.ID;
    h.IsStartBridge = 1;
    return b.ID;
}

int TreeBuild::AddBridge(Vertex start, Vertex end, float r) {
    Bridge b;
    b.ID = int(Bridges.size());
    b.R = Or(r, 0.8f);
    b.Startp = start, b.Endp = end;
    Bridges.push_back(b);
    return b.ID;
}

// Cross bridges are numbered apart from bridges, so both lists can hold an ID 0. An ID from here
// belongs in a pillar's CrossBridges, not in its Bridges.
int TreeBuild::AddCrossbridge(Vertex start, Vertex end, float r) {
    Bridge b;
    b.ID = int(Crossbridges.size());
    b.R = Or(r, 0.8f);
    b.Startp = start, b.Endp = end;
    Crossbridges.push_back(b);
    return b.ID;
}

int TreeBuild::AddPillar(int pointIndex, float height) {
    Head& h = HeadOf(pointIndex);
    Pillar p;
    p.ID = int(Pillars.size());
    // Endpt is the lower end: a junction point at Z 12 with height 10 gives Endpt.Z 2. The bracing
    // code finds the top again as Endpt.Z + Height, so the two must change together.
    p.Endpt = h.JunctionPoint().Sub({0, 0, height});
    p.Height = height;
    p.R = Or(h.RBackMM, 1);
    p.StartsFromHead = true;
    // Holds the head's ID, and is written as "head_id"; pillars that start from no head carry -1.
    p.StartJunctionID = h.ID;
    Pillars.push_back(p);
    h.PillarID = p.ID;
    return p.ID;
}

int TreeBuild::AddNewPillar(Vertex lowerEnd, float height, float r) {
    Pillar p;
    p.ID = int(Pillars.size());
    p.Endpt = lowerEnd;
    p.Height = height;
    p.R = Or(r, 1);
    p.StartJunctionID = -1;
    Pillars.push_back(p);
    return p.ID;
}

// Keeps the caller's fields, radius included, with no fallback for 0; only the ID is replaced.
// InterconnectPillars takes a helper back with pop_back when it can't be braced, which works
// because the new pillar is last and nothing refers to its ID yet.
int TreeBuild::AddExistPillar(Pillar p) {
    p.ID = int(Pillars.size());
    Pillars.push_back(std::move(p));
    return Pillars.back().ID;
}

// The size is read before the push, so the ID equals the position the junction is about to take.
int TreeBuild::AddJunction(float r, Vertex pos) {
    Junctions.push_back({int(Junctions.size()), Or(r, 1), pos});
    return Junctions.back().ID;
}

int TreeBuild::AddJoint(float r, Vertex pos, Vertex dir) {
    Joints.push_back({int(Joints.size()), Or(r, 1), pos, dir});
    return Joints.back().ID;
}

// An index outside the list, such as -1 for no pillar, is ignored. AddBridge does not count, so
// this is a separate step; above maxBridgesOnPillar the count makes InterconnectPillars ask for
// helper pillars.
void TreeBuild::IncrementBridges(int pillar) {
    if (pillar >= 0 && std::size_t(pillar) < Pillars.size()) Pillars[pillar].BridgesCount++;
}

void TreeBuild::IncrementLinks(int pillar) {
    if (pillar >= 0 && std::size_t(pillar) < Pillars.size()) Pillars[pillar].Links++;
}

// --- JSON ---

namespace {

json V(Vertex v) { return {{"X", v.X}, {"Y", v.Y}, {"Z", v.Z}}; }

template <class T>
json List(const std::vector<T>& v) {
    if (v.empty()) return nullptr;
    return json(v);
}

template <class T, class F>
json Records(const std::vector<T>& v, F f, bool nullWhenEmpty = true) {
    // An empty list is null by default and [] when the flag is false, as for heads; the readers
    // take either as empty.
    if (v.empty()) return nullWhenEmpty ? json(nullptr) : json::array();
    json a = json::array();
    for (const T& x : v) a.push_back(f(x));
    return a;
}

// Sizes travel with every element, so the solids made from the JSON are the planner's own
// (pillars that thicken with height, heads sized by what they carry).
json HeadJson(const Head& h) {
    return {{"id", h.ID},
            {"dir", V(h.Dir)},
            {"pos", V(h.Pos)},
            {"pillar_id", h.PillarID},
            {"bridge_id", h.BridgeID},
            {"start", h.IsStartBridge},
            {"r_pin", h.RPinMM},
            {"r_back", h.RBackMM},
            {"width", h.WidthMM},
            {"pen", h.PenetrationMM}};
}

json BridgeJson(const Bridge& b) {
    return {{"id", b.ID},
            {"r", b.R},
            {"start", V(b.Startp)},
            {"end", V(b.Endp)},
            {"junctions", List(b.Junctions)},
            {"joints", List(b.Joints)}};
}

// "bridges" and "starts" run in parallel, as do "crossbridges" and "cstarts": entry k of the
// second is 1 when the pillar stands at the start of bridge k of the first. BridgesCount and Links
// are not written, so a tree read back does not have the planner's counts.
json PillarJson(const Pillar& p) {
    return {{"id", p.ID},
            {"h", p.Height},
            {"r", p.R},
            {"rb", p.RBottom},
            {"ep", V(p.Endpt)},
            {"is_head", p.StartsFromHead},
            {"head_id", p.StartJunctionID},
            {"bridges", List(p.Bridges)},
            {"starts", List(p.IsStartBridge)},
            {"crossbridges", List(p.CrossBridges)},
            {"cstarts", List(p.IsStartCBridge)},
            {"junctions", List(p.Junctions)},
            {"joints", List(p.Joints)},
            {"base", p.BaseId}};
}

// Readers: a wrong type or a non-finite number is refused with the key's name.
float Num(const json& j, const char* key) {
    auto it = j.find(key);
    // The JSON library writes NaN and infinity as null, so a structure saved with one fails here
    // on its return.
    if (it == j.end() || !it->is_number()) Fail("support structure: \"{}\" must be a number", key);
    float v = it->get<float>();
    if (!std::isfinite(v)) Fail("support structure: \"{}\" must be a finite number", key);
    return v;
}

int Int(const json& j, const char* key, int fallback) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    // A number written with a decimal point, such as 3.0, is a float to the library and is refused
    // too.
    if (!it->is_number_integer()) Fail("support structure: \"{}\" must be a whole number", key);
    return it->get<int>();
}

// An optional size: 0 when the key is missing (a structure saved before sizes were written);
// the mesher then takes it from the configuration.
float Size(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return 0;
    float v = Num(j, key);
    if (v < 0) Fail("support structure: \"{}\" must not be negative", key);
    return v;
}

Vertex ReadV(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_object()) Fail("support structure: \"{}\" must be a point", key);
    return {Num(*it, "X"), Num(*it, "Y"), Num(*it, "Z")};
}

template <class T>
std::vector<T> ReadList(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_array()) Fail("support structure: \"{}\" must be a list", key);
    return it->get<std::vector<T>>();
}

template <class T, class F>
std::vector<T> ReadRecords(const json& j, const char* key, F f) {
    std::vector<T> out;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return out;
    if (!it->is_array()) Fail("support structure: \"{}\" must be a list", key);
    for (const json& e : *it) {
        if (!e.is_object()) Fail("support structure: \"{}\" entries must be objects", key);
        out.push_back(f(e));
        // The position replaces whatever "id" the entry had, which keeps references by position
        // valid. No entry is skipped, since that would shift the ones after it.
        out.back().ID = int(out.size() - 1);
    }
    return out;
}

Head ReadHead(const json& e) {
    Head h;
    h.Dir = ReadV(e, "dir");
    h.Pos = ReadV(e, "pos");
    h.PillarID = Int(e, "pillar_id", -1);
    h.BridgeID = Int(e, "bridge_id", -1);
    h.IsStartBridge = Int(e, "start", 0);
    h.RBackMM = Size(e, "r_back");
    // The back radius decides for the whole set: without it the other sizes are not read, even if
    // present, so a head does not mix saved sizes with configured ones.
    if (h.RBackMM > 0) {
        h.RPinMM = Size(e, "r_pin");
        h.WidthMM = Size(e, "width");
        h.PenetrationMM = Size(e, "pen");
    }
    return h;
}

Bridge ReadBridge(const json& e) {
    Bridge b;
    b.R = Size(e, "r");
    b.Startp = ReadV(e, "start");
    b.Endp = ReadV(e, "end");
    b.Junctions = ReadList<int>(e, "junctions");
    b.Joints = ReadList<int>(e, "joints");
    return b;
}

}  // namespace

void to_json(json& j, const TreeBuild& t) {
    j = {{"heads", Records(t.Heads, HeadJson, false)},
         {"head_indices", json(t.HeadIndices)},
         {"bridges", Records(t.Bridges, BridgeJson)},
         {"pillars", Records(t.Pillars, PillarJson)},
         {"pedestals",
          Records(t.Pedestals,
                  [](const Pedestal& p) {
                      return json{{"id", p.ID}, {"pos", V(p.Pos)}, {"h", p.Height}, {"rb", p.RBottom}, {"rt", p.RTop}};
                  })},
         {"junctions", Records(t.Junctions,
                               [](const Junction& u) {
                                   return json{{"id", u.ID}, {"r", u.R}, {"pos", V(u.Pos)}};
                               })},
         {"joints", Records(t.Joints,
                            [](const Joint& u) {
                                return json{{"id", u.ID}, {"r", u.R}, {"pos", V(u.Pos)}, {"dir", V(u.Dir)}};
                            })},
         {"anchors", Records(t.Anchors, HeadJson)},
         {"crossbridges", Records(t.Crossbridges, BridgeJson)}};
}

void from_json(const json& j, TreeBuild& t) {
    if (!j.is_object()) Fail("support structure must be an object");
    // Starts from an empty tree, so a missing key gives an empty list and not the contents t had
    // before.
    t = TreeBuild();
    // Heads keep their ids: an invalidated head (-1) stays in the list.
    auto it = j.find("heads");
    if (it != j.end() && !it->is_null()) {
        if (!it->is_array()) Fail("support structure: \"heads\" must be a list");
        for (const json& e : *it) {
            if (!e.is_object()) Fail("support structure: \"heads\" entries must be objects");
            Head h = ReadHead(e);
            // ReadRecords would overwrite the -1 with a position, hence the separate loop; a head
            // without an "id" reads as invalidated.
            h.ID = Int(e, "id", -1);
            t.Heads.push_back(h);
        }
    }
    t.HeadIndices = ReadList<std::uint32_t>(j, "head_indices");
    t.Bridges = ReadRecords<Bridge>(j, "bridges", ReadBridge);
    t.Crossbridges = ReadRecords<Bridge>(j, "crossbridges", ReadBridge);
    t.Anchors = ReadRecords<Head>(j, "anchors", ReadHead);
    t.Pillars = ReadRecords<Pillar>(j, "pillars", [](const json& e) {
        Pillar p;
        // Required, unlike the radii: Endpt fixes only the lower end, and nothing else in the
        // record tells where the top is.
        p.Height = Num(e, "h");
        p.R = Size(e, "r");
        p.RBottom = Size(e, "rb");
        p.Endpt = ReadV(e, "ep");
        if (auto h = e.find("is_head"); h != e.end() && h->is_boolean()) p.StartsFromHead = h->get<bool>();
        p.StartJunctionID = Int(e, "head_id", -1);
        p.Bridges = ReadList<int>(e, "bridges");
        p.IsStartBridge = ReadList<std::uint32_t>(e, "starts");
        p.CrossBridges = ReadList<int>(e, "crossbridges");
        p.IsStartCBridge = ReadList<std::uint32_t>(e, "cstarts");
        p.Junctions = ReadList<int>(e, "junctions");
        p.Joints = ReadList<int>(e, "joints");
        p.BaseId = Int(e, "base", -1);
        return p;
    });
    t.Pedestals = ReadRecords<Pedestal>(j, "pedestals", [](const json& e) {
        Pedestal p;
        p.Pos = ReadV(e, "pos");
        p.RTop = Size(e, "rt");
        // As with heads, one size stands for the set: with "rt" missing or 0, "rb" and "h" are
        // ignored.
        if (p.RTop > 0) p.RBottom = Size(e, "rb"), p.Height = Size(e, "h");
        return p;
    });
    t.Junctions = ReadRecords<Junction>(j, "junctions", [](const json& e) {
        // The 0 only fills the ID's place until ReadRecords sets the position.
        return Junction{0, Size(e, "r"), ReadV(e, "pos")};
    });
    t.Joints = ReadRecords<Joint>(j, "joints", [](const json& e) {
        return Joint{0, Size(e, "r"), ReadV(e, "pos"), ReadV(e, "dir")};
    });
}

}  // namespace stiltwork::supports
