// Numbers and models an operation cannot handle on this machine, through the real process: each
// request is refused with a message naming the field and its range (or what to change) before
// the work starts, and the server keeps serving. Then the honest answers: a drain hole in a
// model sent unwelded, and a floating model's layer count against its layer images.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "api/slice_requests.hpp"
#include "geometry/shapes.hpp"
#include "support/shared_server.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;
using geometry::Vertex;
using nlohmann::json;

std::string API(const std::string& path) { return "/api/editor/v1" + path; }

// Gives the "message" field of a JSON error answer. A body that is not JSON, or JSON that is not
// an object, makes nlohmann throw, and the raw body comes back instead, so a failed comparison
// still shows what the server sent. The result must hold a response; the callers assert that
// first.
std::string Message(const httplib::Result& res) {
    try {
        return json::parse(res->body).value("message", "");
    } catch (const std::exception&) {
        return res->body;
    }
}

// A raw packed mesh of the triangles as given, every triangle with three vertices of its own
// (the way some clients send a model).
std::string Unwelded(const std::vector<std::array<Vertex, 3>>& tris) {
    std::string idx, ver;
    // The next vertex number. It goes up with each corner written, so the indices run 0, 1, 2, …
    // and no two triangles share a vertex, even where their corners coincide.
    std::uint32_t n = 0;
    for (const auto& t : tris) {
        for (const Vertex& v : t) {
            idx.append(reinterpret_cast<const char*>(&n), 4);
            // Copies the vertex's memory as it lies, so a Vertex must begin with its three 4-byte
            // coordinates.
            ver.append(reinterpret_cast<const char*>(&v), 12);
            ++n;
        }
    }
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // Both length prefixes count bytes, not elements. One triangle gives 12, its 12 index bytes,
    // 36, its 36 vertex bytes: 56 bytes in all. The numbers are in this machine's byte order,
    // which does for a server running on the same machine.
    return u32(std::uint32_t(idx.size())) + idx + u32(std::uint32_t(ver.size())) + ver;
}

// Looks up the corners of each indexed triangle and keeps the triangle order, so that Unwelded can
// write the same surface without shared vertices.
std::vector<std::array<Vertex, 3>> Triangles(const geometry::Tris& mesh) {
    std::vector<std::array<Vertex, 3>> out;
    for (std::uint32_t i = 0; i < mesh.Count(); ++i) {
        auto [a, b, c] = mesh.Tri(i);
        out.push_back({a, b, c});
    }
    return out;
}

std::string OneTriangle(Vertex a, Vertex b, Vertex c) { return Unwelded({{a, b, c}}); }

std::string CubeAt(Vertex lo, Vertex hi) { return RawPacked(geometry::testing::Cube(lo, hi)); }

// The extra form fields arrive by value, so the mesh is appended to this function's own copy and
// the caller's list stays as it was.
httplib::MultipartFormDataItems MeshForm(const std::string& field, const std::string& mesh,
                                         httplib::MultipartFormDataItems more = {}) {
    more.push_back({field, mesh, "m.bin", "application/binary"});
    return more;
}

// Without points the form still carries a "points" file holding an empty JSON array; the field is
// not left out.
httplib::MultipartFormDataItems SupportForm(const std::string& mesh, const json& config,
                                            const json& points = json::array()) {
    return {{"input", mesh, "m.bin", "application/binary"},
            {"config", config.dump(), "config.json", "application/json"},
            {"points", points.dump(), "points.json", "application/json"}};
}

// The hole runs straight down at X = Y = 5 from Z = 11 to Z = 7. On the 10 mm cube the tests use,
// it starts 1 mm above the top face and ends 3 mm inside, so it opens one face and does not pass
// through.
httplib::MultipartFormDataItems HoleForm(const std::string& mesh, float radius) {
    json holes = json::array({{{"radius", radius},
                               {"start_x", 5},
                               {"start_y", 5},
                               {"start_z", 11},
                               {"end_x", 5},
                               {"end_y", 5},
                               {"end_z", 7}}});
    return {{"input", mesh, "m.bin", "application/binary"}, {"holes", holes.dump(), "holes.json", "application/json"}};
}

// The width is taken as text so that a case can send a word such as "nan" exactly as written.
httplib::MultipartFormDataItems TightForm(const std::string& mesh, const std::string& width) {
    return {{"input_1", mesh, "m.bin", "application/binary"},
            {"accuracy", "1", "", ""},
            {"number", "1", "", ""},
            {"count_1", "1", "", ""},
            {"width", width, "", ""},
            {"depth", "100", "", ""}};
}

// The count of 1 matches the single buffer and the single profile. json::binary makes the encoder
// write the mesh as MessagePack binary data; a plain std::string would be written as text.
std::string MultiBody(const std::string& mesh) {
    json doc = {{"config", Machine(400, 300, 50)},
                {"count", 1},
                {"buffers", {json::binary(std::vector<std::uint8_t>(mesh.begin(), mesh.end()))}},
                {"profiles", {Profile(3, "Grey", 100)}}};
    auto bytes = json::to_msgpack(doc);
    return std::string(bytes.begin(), bytes.end());
}

class OperationBounds : public SharedServer<OperationBounds> {};

// Sends the cases one after another and compares the whole message, so rewording a message or
// changing a limit in the server means changing the expected text here as well.
TEST_F(OperationBounds, RequestsBeyondWhatTheOperationCanDoAreRefusedBeforeTheWork) {
    const std::string cube = CubeAt({0, 0, 0}, {10, 10, 10});
    // Only X and Y leave the ±2000 mm range. X runs from -1e6 to 1e6, and the expected message
    // names X with its lower end, -1000000.
    const std::string wide = OneTriangle({-1e6f, -1e6f, 0}, {1e6f, -1e6f, 0}, {0, 1e6f, 1});
    // X and Y stay within 1 mm, so Z is the one axis the refusal can name.
    const std::string tall = OneTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 1e6f});
    // 3e38 is still a finite float, just under the largest one of about 3.4e38, but doubling or
    // squaring it in float overflows. All three axes are out of range and the message names X.
    const std::string huge = OneTriangle({0, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 3e38f});
    // All the copies meet at the same three corners. Each corner then has 200000 × 200000 = 4e10
    // pairs, and three corners give the 1.2e+11 pairs quoted in the expected message.
    const std::string copies =
        Unwelded(std::vector<std::array<Vertex, 3>>(200000, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}}));
    const std::string belowPlate = CubeAt({0, 0, -50}, {10, 10, -40});
    // The braces take the offending coordinate. The cases join an axis name to this text at run
    // time, so they need fmt::runtime: fmt's compile-time check accepts constant format strings
    // only.
    const char* volume = "reaches {} mm: a build volume is at most 4 m across (every coordinate within ±2000 mm)";
    const std::string pairs =
        "slicing this model would compare about 1.2e+11 pairs of triangles at shared corners, "
        "more than 4e+08: many triangles lie on one another (copies of the same triangle); "
        "repair the model first";
    struct Case {
        std::string name, route;
        httplib::MultipartFormDataItems form;  // empty: the MessagePack body below
        std::string body;
        std::string message;  // the whole message
    };
    // Two expected numbers follow from the sizes sent. A 20 mm cube at a spacing of 0.1 mm gives
    // 200 × 200 = 40000 support points, twice the 20000 allowed. A 3000 mm plate at 2 mm gives
    // 1500 steps and so 1501 grid lines each way, and 1501 × 1501 = 2253001 cells. Every case has
    // a task id of its own, so no case meets the job of another.
    const std::vector<Case> cases = {
        {"pin depth 1e30", "/support/tree?id=b1", SupportForm(cube, {{"head_penetration_mm", 1e30}}), "",
         "unmarshal json file error: support configuration: \"head_penetration_mm\" must be between 0 and 5 mm, "
         "not 1e+30"},
        {"pin radius 3e38", "/support/tree?id=b2", SupportForm(cube, {{"head_front_radius_mm", 3e38}}), "",
         "unmarshal json file error: support configuration: \"head_front_radius_mm\" must be between 0.01 and 5 mm, "
         "not 3e+38"},
        {"spacing 0.03", "/support/tree?id=b3", SupportForm(cube, {{"Min_dist", 0.03}}), "",
         "unmarshal json file error: support configuration: \"Min_dist\" must be between 0.1 and 100 mm, not 0.03"},
        {"spacing 0.1 on a 20 mm cube", "/support/tree?id=b4",
         SupportForm(CubeAt({0, 0, 0}, {20, 20, 20}), {{"Min_dist", 0.1}}), "",
         "support planning would place about 40000 support points at a \"Min_dist\" of 0.1 mm, more than the 20000 "
         "one request may plan: choose a larger \"Min_dist\""},
        {"one triangle of ±1e6 mm", "/support/tree?id=b5", SupportForm(wide, json::object()), "",
         fmt::format(fmt::runtime(std::string("the model's X ") + volume), -1000000)},
        {"a plate 3 m wide at a spacing of 2 mm", "/support/tree?id=b7",
         SupportForm(OneTriangle({-1500, -1500, 0}, {1500, -1500, 0}, {0, 1500, 1}), json::object()), "",
         "support points at a \"Min_dist\" of 2 mm over a model of 3000 × 3000 mm would need 2253001 grid cells, "
         "more than 1000000: choose a larger \"Min_dist\""},
        {"a support point far away", "/support/tree?id=b6",
         SupportForm(cube, json::object(), json::array({{{"X", 1e30}, {"Y", 0}, {"Z", 0}, {"Nz", -1}}})), "",
         fmt::format(fmt::runtime(std::string("support point 0's X ") + volume), 1e+30)},
        {"cups of a triangle 1e6 mm tall", "/cup?id=c1", MeshForm("input", tall), "",
         fmt::format(fmt::runtime(std::string("the model's Z ") + volume), 1000000)},
        {"cups of a triangle 3e38 mm tall", "/cup?id=c2", MeshForm("input", huge), "",
         fmt::format(fmt::runtime(std::string("the model's X ") + volume), 3e+38)},
        {"cups of 200 000 copies of a triangle", "/cup?id=c3", MeshForm("input", copies), "", pairs},
        {"slice 200 000 copies of a triangle",
         "/printer/slice/preview?id=s1",
         {{"file", copies, "plate.bin", "application/binary"},
          {"machine", Machine(400, 300, 50).dump(), "machine.json", "application/json"},
          {"profile", Profile(3, "Grey", 100).dump(), "profile.json", "application/json"}},
         "",
         "could not slice STL file: " + pairs},
        {"drain hole of radius 1e-20", "/hole?id=h1", HoleForm(cube, 1e-20f), "",
         "hole 1 of 1: the radius must be between 0.1 and 100 mm, not 1e-20"},
        {"plate width nan", "/tight?id=t1", TightForm(cube, "nan"), "",
         "width must be above 0 and at most 4000 mm, not nan"},
        {"packing a 3e38 mm model", "/tight?id=t2", TightForm(huge, "100"), "",
         fmt::format(fmt::runtime(std::string("the model's X ") + volume), 3e+38)},
        {"orientation threshold nan", "/orient?id=o1",
         MeshForm("input", cube, {{"threshold", "nan", "", ""}, {"suppdiam", "1", "", ""}}), "",
         "threshold must be between 0 and 90 degrees, not nan"},
        {"baseplate 1e30 mm thick", "/baseplate?id=p1",
         MeshForm("input_1", cube, {{"height", "1e30", "", ""}, {"number", "1", "", ""}, {"type_1", "object", "", ""}}),
         "", "height must be between 0 and 50 mm, not 1e+30"},
        {"hollowing a 3e38 mm model", "/hollowing?id=w1",
         MeshForm("input", huge, {{"thickness", "2", "", ""}, {"precision", "1", "", ""}}), "",
         fmt::format(fmt::runtime(std::string("the model's X ") + volume), 3e+38)},
        {"repairing a 1e6 mm model", "/repair?id=r1", MeshForm("input", wide, {{"threshold", "0", "", ""}}), "",
         fmt::format(fmt::runtime(std::string("the model's X ") + volume), -1000000)},
        {"multi-material below the plate",
         "/slice/multi?id=m1",
         {},
         MultiBody(belowPlate),
         "the model's top is at Z = -40 mm, below the middle of the first layer (0.05 mm above the plate): layers "
         "are cut from the plate up, so a model below the plate has none"},
    };
    for (const Case& c : cases) {
        auto res = c.form.empty() ? server_->Client()->Post(API(c.route), c.body, "application/msgpack")
                                  : server_->Client()->Post(API(c.route), c.form);
        // A missing response ends the whole test here, because the checks below read the response.
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 500) << c.name;
        EXPECT_EQ(Message(res), c.message) << c.name;
        // Checked after each case and not once at the end, so a server that died is reported with
        // the request that brought it down.
        ExpectServing(c.name);
    }
}

// A cube sent with every triangle's own three vertices drills like the same cube welded.
TEST_F(OperationBounds, UnweldedModelIsDrilledLikeTheWeldedOne) {
    const geometry::Tris cube = geometry::testing::Cube({0, 0, 0}, {10, 10, 10});
    // Answer sizes by the loop variable: index 0 is the unwelded cube, index 1 the welded one.
    std::size_t answered[2] = {};
    for (int welded = 0; welded < 2; ++welded) {
        const std::string mesh = welded ? RawPacked(cube) : Unwelded(Triangles(cube));
        auto res = server_->Client()->Post(API("/hole?id=u"), HoleForm(mesh, 1));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << Message(res);
        answered[welded] = res->body.size();
    }
    // Compares sizes, not bytes, so the two answers may list their triangles in a different order
    // and still agree.
    EXPECT_EQ(answered[0], answered[1]);
    // Equal sizes alone would also hold if both cubes came back undrilled. An answer larger than
    // the plain cube shows that the hole added geometry.
    EXPECT_GT(answered[0], RawPacked(cube).size());
}

// Multi-material layers count from the plate: a 10 mm cube floating 50 mm above it has 600 layers
// of 0.1 mm, and every one of them has its image, blank below the cube.
TEST_F(OperationBounds, FloatingModelHasAnImageForEveryLayerItCounts) {
    auto res = server_->Client()->Post(API("/slice/multi?id=f1"), MultiBody(CubeAt({0, 0, 50}, {10, 10, 60})),
                                       "application/msgpack");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << Message(res);
    const json answer = json::parse(res->body);
    // The count is answered as text, so it is compared with a string. The cube's top at 60 mm
    // divided by 0.1 mm gives 600.
    EXPECT_EQ(answer["layerCount"], "600");
    const fs::path dir = answer["path"].get<std::string>();
    int images = 0;
    // Images are numbered from 1. The loop looks one past the last layer, so a surplus 601.png
    // beside a full set would make the sum 601 and fail the check.
    for (int n = 1; n <= 601; ++n) images += fs::exists(dir / fmt::format("{}.png", n));
    EXPECT_EQ(images, 600);
    // Layer 1 lies at the plate, far below the cube, while layer 550 is cut at about 55 mm, inside
    // its 50 to 60 mm span. A uniformly blank PNG compresses to fewer bytes than one with a lit
    // area.
    EXPECT_LT(fs::file_size(dir / "1.png"), fs::file_size(dir / "550.png"));  // blank against lit
}

}  // namespace
}  // namespace stiltwork::testing
