// The first routes of the editor API through the real process: tasks, the object store, the
// log and its switches, saved editor files, and the routes that move meshes between forms
// (/parse/stl, /parse/mesh, /serve/stl, /echo, /indexedbuffer), with the packed meshes they
// answer read back by the geometry library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/slice_requests.hpp"
#include "geometry/packed_mesh.hpp"
#include "geometry/shapes.hpp"
#include "support/sanitizer.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;
using geometry::Tris;
using geometry::Vertex;
using nlohmann::json;

constexpr const char* kAPI = "/api/editor/v1";
const std::regex kCanonicalUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

std::string API(const std::string& path) { return kAPI + path; }

// A local path as one path parameter.
std::string EscapeAll(const fs::path& path) {
    std::string out;
    for (char ch : path.string()) out += ch == '/' ? std::string("%2F") : std::string(1, ch);
    return out;
}

std::string U32(std::uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// The two lists of a raw packed mesh as they were sent, without the reader's re-sorting.
Tris Lists(const std::string& bytes) {
    EXPECT_GE(bytes.size(), 8u);
    if (bytes.size() < 8) return {};
    std::uint32_t n = 0, m = 0;
    std::memcpy(&n, bytes.data(), 4);
    EXPECT_LE(8ull + n, bytes.size());
    if (8ull + n > bytes.size()) return {};
    std::memcpy(&m, bytes.data() + 4 + n, 4);
    EXPECT_EQ(8ull + n + m, bytes.size());
    Tris t;
    t.T = geometry::BytesArrayToUInt(std::string_view(bytes).substr(4, n));
    t.V = geometry::BytesArrayToVertex(std::string_view(bytes).substr(8 + n, m));
    return t;
}

// A mesh from lists given by hand (corner order and triangle order exactly as written).
Tris Hand(std::vector<std::uint32_t> indices, std::vector<Vertex> vertices) {
    Tris t;
    t.T = std::move(indices);
    t.V = std::move(vertices);
    return t;
}

// A binary STL of the given triangles (normals and attributes zero).
std::string BinarySTL(const std::vector<std::array<Vertex, 3>>& facets) {
    std::string out(80, ' ');
    out += U32(static_cast<std::uint32_t>(facets.size()));
    for (const auto& f : facets) {
        out.append(12, '\0');
        for (const auto& v : f) out.append(reinterpret_cast<const char*>(&v), 12);
        out.append(2, '\0');
    }
    return out;
}

// Two facets that share the edge b-c.
std::string TwoFacetSTL() {
    return BinarySTL({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}}, {{{1, 0, 0}, {1, 1, 2}, {0, 1, 1}}}});
}

httplib::MultipartFormDataItems File(const std::string& name, std::string bytes) {
    return {{name, std::move(bytes), name + ".bin", "application/octet-stream"}};
}

// The message of a JSON error answer ("" when the body is no such object).
std::string Message(const httplib::Result& res) {
    auto doc = json::parse(res->body, nullptr, false);
    if (!doc.is_object() || !doc.contains("message") || !doc["message"].is_string()) return "";
    return doc["message"];
}

class SpineRoutes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() { delete server_; }

    static std::unique_ptr<httplib::Client> C() { return server_->Client(); }
    static httplib::Result Post(const std::string& path, const httplib::MultipartFormDataItems& form) {
        return C()->Post(API(path), form);
    }
    static int ProgressOf(const std::string& id) { return std::stoi(C()->Get(API("/progress/" + id))->body); }
    static json SetObject(const json& record, const std::string* mesh = nullptr) {
        // A form always carries something; the record and the mesh are each optional.
        httplib::MultipartFormDataItems form{{"note", "x", "", ""}};
        if (!record.is_null()) form.push_back({"Object", record.dump(), "object.json", "application/json"});
        if (mesh) form.push_back({"Mesh", *mesh, "mesh.bin", "application/binary"});
        auto res = Post("/mesh/set", form);
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        return json::parse(res->body);
    }

    static ServerProcess* server_;
};
ServerProcess* SpineRoutes::server_ = nullptr;

TEST_F(SpineRoutes, TaskProgressAndCancellation) {
    auto c = C();
    EXPECT_EQ(c->Get(API("/progress/fresh"))->body, "0");
    auto details = c->Get(API("/progress/details/fresh"));
    EXPECT_EQ(json::parse(details->body), json({{"Percentage", "0"}, {"Text", ""}}));

    // /indexedbuffer adds 10 + 10 + 70 + 10 to a task it starts afresh.
    httplib::MultipartFormDataItems mesh = File("input", RawPacked(geometry::testing::Cube()));
    ASSERT_EQ(Post("/indexedbuffer?id=ib", mesh)->status, 200);
    EXPECT_EQ(ProgressOf("ib"), 100);
    ASSERT_EQ(Post("/indexedbuffer?id=ib", mesh)->status, 200);
    EXPECT_EQ(ProgressOf("ib"), 100);  // capped, and started again rather than added on
    EXPECT_EQ(json::parse(c->Get(API("/progress/details/ib"))->body)["Percentage"], "100");

    auto cancel = c->Get(API("/cancel/stop1"));
    EXPECT_EQ(cancel->status, 200);
    EXPECT_EQ(cancel->body, "Done");
    for (const char* route : {"/indexedbuffer?id=stop1", "/parse/stl?id=stop1"}) {
        auto res = Post(route, std::string(route).starts_with("/parse") ? File("file", TwoFacetSTL()) : mesh);
        EXPECT_EQ(res->status, 500) << route;
        EXPECT_EQ(Message(res), "request canceled") << route;
    }
    // Without an id nothing is cancelled.
    EXPECT_EQ(Post("/indexedbuffer", mesh)->status, 200);

    auto monitor = c->Get(API("/printer/slice/progress"));
    ASSERT_EQ(monitor->status, 200);
    // Other sites' pages may not read it.
    EXPECT_FALSE(monitor->has_header("Access-Control-Allow-Origin"));
    auto state = json::parse(monitor->body);
    EXPECT_TRUE(state.contains("url") && state.contains("plateID")) << monitor->body;
}

TEST_F(SpineRoutes, RoutesAnswerNotFoundAndWrongMethodsApart) {
    struct Case {
        const char* method;
        std::string path;
        int status;
    };
    const Case cases[] = {
        {"GET", API("/no/such/route"), 404},
        {"POST", API("/no/such/route"), 404},
        {"GET", API("/echo"), 405},
        {"PUT", API("/echo"), 405},
        {"POST", API("/progress/x"), 405},
        {"DELETE", API("/mesh/get/abc"), 405},
        {"GET", API("/file/save/a"), 405},
        {"POST", "/public/index.html", 405},
        {"GET", "/api/editor/v2/progress/x", 404},
        {"POST", "/log", 405},
        {"HEAD", API("/progress/x"), 200},
        {"HEAD", "/public/index.html", 200},
    };
    for (const auto& k : cases) {
        httplib::Request req;
        req.method = k.method;
        req.path = k.path;
        auto res = C()->send(req);
        ASSERT_TRUE(res) << k.method << " " << k.path;
        EXPECT_EQ(res->status, k.status) << k.method << " " << k.path << ": " << res->body;
        if (k.status == 404) {
            EXPECT_EQ(res->body, R"({"message":"Not Found","code":"bad_input"})") << k.path;
        }
        if (k.status == 405) {
            EXPECT_EQ(res->body, R"({"message":"Method Not Allowed","code":"bad_input"})") << k.path;
        }
    }
}

TEST_F(SpineRoutes, ObjectStoreVersionsDelistsAndSharedMeshes) {
    const std::string cube = RawPacked(geometry::testing::Cube({0, 0, 0}, {2, 3, 4}));
    json first = SetObject({{"UIStore", "first"}, {"LastChange", 5}, {"Type", 2}, {"Matrix", {{"X03", 10.5}}}}, &cube);
    const std::string uuid = first["UUID"];
    EXPECT_TRUE(std::regex_match(uuid, kCanonicalUUID)) << uuid;
    EXPECT_EQ(first["UIStore"], "first");
    EXPECT_EQ(first["LastChange"], 5);
    EXPECT_EQ(first["Type"], 2);
    EXPECT_EQ(first["Matrix"]["X03"], 10.5);
    EXPECT_EQ(first["Delist"], false);

    SetObject({{"UIStore", "between"}});
    json second = SetObject({{"UUID", uuid}, {"UIStore", "second"}});
    EXPECT_EQ(second["UUID"], uuid);
    EXPECT_EQ(second["Version"].get<int>(), first["Version"].get<int>() + 2);

    auto meta = json::parse(C()->Get(API("/mesh/get/" + uuid))->body);
    EXPECT_EQ(meta["UIStore"], "second");
    EXPECT_EQ(meta["Version"], second["Version"]);
    // The store file shows the superseded record delisted.
    auto file = json::parse(ReadFile(server_->TmpDir() / "stiltwork-obj" / "object-store.json"));
    int delisted = 0, listed = 0;
    for (const auto& o : file["Objects"]) {
        if (o["UUID"] != uuid) continue;
        (o["Delist"].get<bool>() ? delisted : listed) += 1;
        EXPECT_EQ(o["Delist"].get<bool>(), o["Version"] == first["Version"]) << o.dump();
    }
    EXPECT_EQ(delisted, 1);
    EXPECT_EQ(listed, 1);

    // The second record carried no mesh: the first one's file still answers, as does the file of
    // an object that points at it.
    json placed = SetObject({{"MeshUUID", uuid}});
    for (const std::string& id : {uuid, placed["UUID"].get<std::string>()}) {
        auto res = C()->Get(API("/mesh/get/mesh/" + id));
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/binary");
        Tris t = geometry::BufferParse(res->body);
        EXPECT_EQ(t.Count(), 12u);
        EXPECT_EQ(t.VertexCount(), 8u);
    }
}

TEST_F(SpineRoutes, ObjectsWithoutMeshesAndUnknownIds) {
    const std::string empty(8, '\0');
    json none = SetObject({{"UIStore", "empty mesh"}}, &empty);
    json bare = SetObject(nullptr);
    EXPECT_TRUE(std::regex_match(bare["UUID"].get<std::string>(), kCanonicalUUID));
    for (const json& record : {none, bare}) {
        auto res = C()->Get(API("/mesh/get/mesh/" + record["UUID"].get<std::string>()));
        EXPECT_EQ(res->status, 500);
        EXPECT_FALSE(Message(res).empty()) << res->body;
    }
    auto unknown = C()->Get(API("/mesh/get/00000000-0000-4000-8000-000000000000"));
    ASSERT_EQ(unknown->status, 200);
    auto record = json::parse(unknown->body);
    EXPECT_EQ(record["UUID"], "");
    EXPECT_EQ(record["Version"], 0);
    EXPECT_EQ(record["Delist"], false);

    // Ids that would name files outside the session directory name none.
    WriteFile(server_->TmpDir() / "outside", "x");
    auto res = C()->Get(API("/mesh/get/mesh/..%2Foutside"));
    EXPECT_EQ(res->status, 500);
    auto refused = Post("/mesh/set", {{"Object", R"({"UUID":"../escape"})", "o.json", "application/json"},
                                      {"Mesh", RawPacked(geometry::testing::Cube()), "m.bin", "application/binary"}});
    EXPECT_EQ(refused->status, 500);
    EXPECT_FALSE(fs::exists(server_->TmpDir() / "escape"));
}

TEST_F(SpineRoutes, ParseMeshStoresTheHeadModel) {
    auto res = Post("/parse/mesh?id=head", File("file", ReadFile(OcctModel("head.stl"))));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto record = json::parse(res->body);
    const std::string uuid = record["UUID"];
    EXPECT_TRUE(std::regex_match(uuid, kCanonicalUUID)) << uuid;
    EXPECT_GT(record["Version"].get<int>(), 0);
    EXPECT_EQ(ProgressOf("head"), 100);  // the job is done

    auto mesh = C()->Get(API("/mesh/get/mesh/" + uuid));
    ASSERT_EQ(mesh->status, 200) << mesh->body.substr(0, 200);
    EXPECT_EQ(mesh->get_header_value("Content-Type"), "application/binary");
    Tris head = geometry::BufferParse(mesh->body);
    EXPECT_EQ(head.Count(), 117694u);
    // Welded: far fewer vertices than corners.
    EXPECT_LT(head.VertexCount(), head.Count());

    // The stored record is the answer without the health check that comes with it.
    auto meta = json::parse(C()->Get(API("/mesh/get/" + uuid))->body);
    EXPECT_EQ(record["Health"]["Facets"], 117694);
    EXPECT_EQ(record["Health"]["OK"], false);
    record.erase("Health");
    EXPECT_EQ(meta, record);

    // A record part names the stored object.
    httplib::MultipartFormDataItems form = File("file", TwoFacetSTL());
    form.push_back({"Object", R"({"UIStore":"named","LastChange":77})", "o.json", "application/json"});
    auto named = json::parse(Post("/parse/mesh", form)->body);
    EXPECT_EQ(named["UIStore"], "named");
    EXPECT_EQ(named["LastChange"], 77);
}

TEST_F(SpineRoutes, UploadedSTLsAnswerTheirMeshOrAReason) {
    auto res = Post("/parse/stl", File("file", TwoFacetSTL()));
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/binary");
    Tris t = Lists(res->body);
    EXPECT_EQ(t.Count(), 2u);
    EXPECT_EQ(t.VertexCount(), 4u);  // welded along the shared edge

    // No file part, or a file that is no usable STL: refused with the reason.
    auto missing = Post("/parse/mesh", File("other", TwoFacetSTL()));
    EXPECT_EQ(missing->status, 500);
    EXPECT_TRUE(Message(missing).starts_with("reading upload as bytes: ")) << missing->body;
    std::string wrongSize = TwoFacetSTL() + "x";
    for (const char* route : {"/parse/stl", "/parse/mesh"}) {
        auto bad = Post(route, File("file", wrongSize));
        EXPECT_EQ(bad->status, 500) << route;
        EXPECT_FALSE(Message(bad).empty()) << route << ": " << bad->body;
    }

    // An STL without triangles is an empty model: stored, but without a mesh file.
    auto empty = Post("/parse/stl", File("file", BinarySTL({})));
    ASSERT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, std::string(8, '\0'));
    auto record = json::parse(Post("/parse/mesh", File("file", BinarySTL({})))->body);
    EXPECT_EQ(C()->Get(API("/mesh/get/mesh/" + record["UUID"].get<std::string>()))->status, 500);
}

// Files that are no usable model are refused with what is wrong in their owner's words: the
// reader of the file's kind speaks (an OBJ is not called an STL), a cut-short STL says so with
// its sizes, and no answer names a temporary file. OBJ models open by their name.
TEST_F(SpineRoutes, BadModelFilesAreRefusedInPlainWords) {
    std::string cut = BinarySTL({});
    cut.replace(80, 4, U32(1000));
    cut += std::string(500, '\x01');  // 584 bytes where 1000 triangles take 50 084
    struct Case {
        std::string name, bytes;
        std::string message;  // "" for a model that opens
    } cases[] = {
        {"junk.obj", "hello\nthis is no model at all\n",
         "cannot open junk.obj: the file holds no faces an OBJ model is made of"},
        {"cut.stl", cut,
         "cannot open cut.stl: the file is cut short: its header announces 1000 triangles, which take 50084 "
         "bytes, but the file has only 584 bytes"},
        {"notes.stl", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n" + std::string(100, '#'),
         "cannot open notes.stl: the file is text, but not an STL model"},
        {"stub.stl", std::string(40, '\x01'), "cannot open stub.stl: the file is cut short: it has 40 bytes"},
        {"nothing.stl", "", "cannot open nothing.stl: the file is empty"},
        {"junk.3mf", "PK not really", "cannot open junk.3mf: the file is not a 3MF model"},
        {"square.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", ""},
    };
    for (const auto& c : cases) {
        auto res = Post("/parse/mesh", {{"file", c.bytes, c.name, "application/octet-stream"}});
        ASSERT_TRUE(res) << c.name;
        if (c.message.empty()) {
            ASSERT_EQ(res->status, 200) << c.name << ": " << res->body;
            auto mesh = C()->Get(API("/mesh/get/mesh/" + json::parse(res->body)["UUID"].get<std::string>()));
            ASSERT_EQ(mesh->status, 200) << c.name;
            EXPECT_EQ(Lists(mesh->body).Count(), 2u) << c.name;  // the square, fanned into two triangles
            continue;
        }
        EXPECT_EQ(res->status, 500) << c.name;
        EXPECT_TRUE(Message(res).starts_with(c.message)) << c.name << ": " << Message(res);
        if (c.name.ends_with(".obj") || c.name.ends_with(".3mf")) {
            EXPECT_EQ(Message(res).find("STL"), std::string::npos) << Message(res);
        }
    }

    // An STL without triangles is stored as an empty model; asking for its mesh says so and
    // names no file.
    auto record = json::parse(Post("/parse/mesh", File("file", BinarySTL({})))->body);
    auto mesh = C()->Get(API("/mesh/get/mesh/" + record["UUID"].get<std::string>()));
    EXPECT_EQ(mesh->status, 500);
    EXPECT_EQ(Message(mesh), "the model holds no triangles: there is no mesh to show or slice");
    EXPECT_EQ(mesh->body.find("/tmp"), std::string::npos) << mesh->body;
    EXPECT_EQ(mesh->body.find(server_->TmpDir().string()), std::string::npos) << mesh->body;
}

TEST_F(SpineRoutes, ServeSTLReadsLocalModelFilesOnly) {
    // The local path travels as one path parameter, its slashes escaped.
    auto res = C()->Post(API("/serve/stl/" + EscapeAll(OcctModel("head.stl"))));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body.substr(0, 200);
    Tris head = Lists(res->body);
    EXPECT_EQ(head.Count(), 117694u);
    float lastStep = -1e9f;
    bool ordered = true;
    for (std::uint32_t i = 0; i < head.Count(); ++i) {
        float step = std::trunc(head.Vertex(i, 0).Z * 10);
        ordered = ordered && step >= lastStep;
        lastStep = step;
    }
    EXPECT_TRUE(ordered) << "triangles are not sorted bottom-up";

    TempDir dir;
    WriteFile(dir / "noise.stl", "solid but nothing else\n");
    WriteFile(dir / "model.txt", TwoFacetSTL());
    auto noise = C()->Post(API("/serve/stl/" + EscapeAll(dir / "noise.stl")));
    ASSERT_EQ(noise->status, 200) << noise->body;
    EXPECT_EQ(noise->body, std::string(8, '\0'));
    for (const fs::path& p : {dir / "model.txt", dir / "missing.stl", fs::path("/etc/passwd")}) {
        auto bad = C()->Post(API("/serve/stl/" + EscapeAll(p)));
        EXPECT_EQ(bad->status, 500) << p;
        EXPECT_FALSE(Message(bad).empty()) << p << ": " << bad->body;
    }
}

TEST_F(SpineRoutes, EchoAnswersTheMeshNormalised) {
    // Three triangles listed top-down, each with its lowest corner last.
    Tris topDown =
        Hand({0, 1, 2, 3, 4, 5, 6, 7, 8},
             {{0, 0, 11}, {1, 0, 12}, {0, 0, 10}, {0, 1, 6}, {1, 1, 7}, {0, 1, 5}, {0, 2, 1}, {1, 2, 2}, {0, 2, 0}});
    auto res = Post("/echo", File("input", RawPacked(topDown)));
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/binary");
    Tris t = Lists(res->body);
    ASSERT_EQ(t.Count(), 3u);
    const float bottoms[] = {0, 5, 10};
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto [a, b, c] = t.Tri(i);
        EXPECT_EQ(a.Z, bottoms[i]) << i;
        // Rotated, not mirrored: the corner after the lowest is the one that came first.
        EXPECT_EQ(b.Z, bottoms[i] + 1) << i;
        EXPECT_EQ(c.Z, bottoms[i] + 2) << i;
    }
    auto empty = Post("/echo", File("input", ""));
    ASSERT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, std::string(8, '\0'));
}

TEST_F(SpineRoutes, MalformedPackedMeshesAreRefusedAndServingGoesOn) {
    const std::string good = RawPacked(geometry::testing::Cube());
    const std::string triangle = U32(12) + U32(0) + U32(1) + U32(2) + U32(36) + std::string(36, '\0');
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"truncated vertex block", good.substr(0, good.size() - 5)},
        {"truncated index block", good.substr(0, 20)},
        {"shorter than a length", std::string("\x0c\0", 2)},
        {"index past the vertices", U32(12) + U32(0) + U32(1) + U32(3) + U32(36) + std::string(36, '\0')},
        {"index far past the vertices", U32(12) + U32(0) + U32(1) + U32(0xFFFFFFFF) + U32(36) + std::string(36, '\0')},
        {"index length past the body", U32(0xFFFFFFFC) + triangle.substr(4)},
        {"lengths that wrap in 32 bits", U32(12) + U32(0) + U32(1) + U32(2) + U32(0xFFFFFFF8) + std::string(36, '\0')},
        {"partial triangle", U32(8) + U32(0) + U32(1) + U32(36) + std::string(36, '\0')},
        {"partial vertex", U32(12) + U32(0) + U32(1) + U32(2) + U32(40) + std::string(40, '\0')},
    };
    for (const auto& k : cases) {
        for (const char* route : {"/echo", "/indexedbuffer"}) {
            auto res = Post(route, File("input", k.body));
            ASSERT_TRUE(res) << k.name << " " << route << "\n" << server_->Output();
            EXPECT_EQ(res->status, 500) << k.name << " " << route;
            EXPECT_FALSE(Message(res).empty()) << k.name << " " << route << ": " << res->body;
        }
        auto next = Post("/echo", File("input", triangle));
        ASSERT_TRUE(next) << "after " << k.name;
        EXPECT_EQ(next->status, 200) << "after " << k.name;
    }
    auto missing = Post("/echo", File("other", good));
    EXPECT_EQ(missing->status, 500);
    EXPECT_TRUE(Message(missing).starts_with("reading upload as bytes: ")) << missing->body;
}

TEST_F(SpineRoutes, IndexedBufferWeldsSeparateCorners) {
    // Two triangles sharing the edge b-c, each with three vertices of its own; both already
    // lowest corner first and bottom-up, so normalising keeps them as sent.
    const Vertex a{0, 0, 0}, b{1, 0, 1}, c{0, 1, 2}, d{1, 1, 3};
    Tris separate = Hand({0, 1, 2, 3, 4, 5}, {a, b, c, b, d, c});
    auto res = Post("/indexedbuffer", File("input", RawPacked(separate)));
    ASSERT_EQ(res->status, 200) << res->body;
    std::uint32_t n = 0;
    std::memcpy(&n, res->body.data(), 4);
    EXPECT_EQ(n, 24u);
    Tris t = Lists(res->body);
    EXPECT_EQ(t.T, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
    ASSERT_EQ(t.VertexCount(), 4u);
    EXPECT_EQ(t.V[0], a);
    EXPECT_EQ(t.V[1], b);
    EXPECT_EQ(t.V[2], c);
    EXPECT_EQ(t.V[3], d);
}

TEST_F(SpineRoutes, SavedEditorFilesStayInStorage) {
    const fs::path work = server_->WorkDir();
    struct Case {
        std::string param;   // as sent in the path
        std::string stored;  // the file under storage/
    };
    const Case cases[] = {
        {"scene.json", "scene.json"},
        {"..%2F..%2Fsaved-above-storage", "saved-above-storage"},
        {"%2Ftmp%2Fabsolute.json", "absolute.json"},
        {"a%2Fb%2F", "b"},
    };
    for (const auto& k : cases) {
        const std::string body = "content of " + k.param;
        auto saved = C()->Post(API("/file/save/" + k.param), body, "application/octet-stream");
        ASSERT_EQ(saved->status, 200) << k.param << ": " << saved->body;
        EXPECT_EQ(saved->body, "Done");
        EXPECT_EQ(ReadFile(work / "storage" / k.stored), body) << k.param;
        auto loaded = C()->Get(API("/file/load/" + k.param));
        ASSERT_EQ(loaded->status, 200) << k.param;
        EXPECT_EQ(loaded->body, body) << k.param;
    }
    // A name nothing else uses: the system's temporary folder holds all sorts.
    EXPECT_FALSE(fs::exists(work.parent_path() / "saved-above-storage"));
    EXPECT_FALSE(fs::exists(work.parent_path().parent_path() / "saved-above-storage"));

    // Saving again replaces the file; names without a last element are refused as text.
    C()->Post(API("/file/save/scene.json"), "second", "application/octet-stream");
    EXPECT_EQ(C()->Get(API("/file/load/scene.json"))->body, "second");
    auto dots = C()->Post(API("/file/save/.."), "x", "application/octet-stream");
    EXPECT_EQ(dots->status, 500);
    EXPECT_EQ(dots->get_header_value("Content-Type").substr(0, 10), "text/plain");

    for (const char* name : {"never-saved.json", "..%2F..%2Fetc%2Fpasswd", ".."}) {
        auto res = C()->Get(API(std::string("/file/load/") + name));
        EXPECT_EQ(res->status, 404) << name;
        EXPECT_EQ(res->body, R"({"message":"Not Found","code":"bad_input"})") << name;
    }
}

TEST_F(SpineRoutes, LogListsEntriesAsOneLineJSON) {
    ASSERT_EQ(Post("/parse/stl", File("file", TwoFacetSTL()))->status, 200);
    auto res = C()->Get("/log");
    ASSERT_EQ(res->status, 200);
    const std::string entry = R"({"Layer":"0","module":"STL","level":"Notice","msg":"Processing file started"})";
    EXPECT_NE(res->body.find(entry), std::string::npos) << res->body;
    // Every stored line: a local time stamp, one space, one JSON object.
    const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{1,6})? \{.*\})");
    size_t start = 0, lines = 0;
    while (start < res->body.size()) {
        size_t end = res->body.find('\n', start);
        if (end == std::string::npos) end = res->body.size();
        std::string text = res->body.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        auto brace = text.find('{');
        if (brace != std::string::npos) {
            EXPECT_TRUE(json::accept(text.substr(brace))) << text;
        }
        start = end + 1;
        ++lines;
    }
    EXPECT_GT(lines, 0u);
}

TEST(SpineDiagnostics, VerboseSwitchRedirectsAndPrintsDebugEntries) {
    ServerProcess server;
    server.Start();
    auto c = server.Client();
    httplib::MultipartFormDataItems mesh = File("input", RawPacked(geometry::testing::Cube()));
    ASSERT_EQ(c->Post(API("/echo"), mesh)->status, 200);
    // Debug entries are stored but not printed...
    EXPECT_NE(c->Get("/log")->body.find("Data prepared"), std::string::npos);
    EXPECT_EQ(server.Output().find("Data prepared"), std::string::npos) << server.Output();

    auto res = c->Get("/debug/verbose");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->get_header_value("Location"), "/");
    // ...until verbose mode is on.
    ASSERT_EQ(c->Post(API("/echo"), mesh)->status, 200);
    EXPECT_NE(server.Output().find("Data prepared"), std::string::npos) << server.Output();
}

// The memory figures are the server's own, in bytes: resident size as the system counts it, and
// the allocator's blocks in use.
TEST(SpineDiagnostics, MemoryFiguresAreTheServersInBytes) {
    ServerProcess server;
    server.Start();
    auto c = server.Client();
    ASSERT_EQ(c->Post(API("/echo"), File("input", RawPacked(geometry::testing::Cube())))->status, 200);
    auto res = c->Get("/debug/memory");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json figures = json::parse(res->body);
    std::uint64_t resident = 0;
    std::ifstream status("/proc/" + std::to_string(server.Pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) resident = std::stoull(line.substr(6)) * 1024;
    }
    ASSERT_GT(resident, 0u);
    EXPECT_GT(figures["resident"].get<double>(), 0.5 * double(resident)) << res->body;
    EXPECT_LT(figures["resident"].get<double>(), 2.0 * double(resident)) << res->body;
    EXPECT_LE(figures["residentAnonymous"].get<std::uint64_t>(), figures["resident"].get<std::uint64_t>());
    for (const char* key : {"heapInUse", "heapFree", "heapReleasable", "ownMappings", "ownMappingCount"}) {
        EXPECT_TRUE(figures[key].is_number_unsigned()) << key << " in " << res->body;
    }
    // The sanitizer's allocator stands in for the system's, which then holds next to nothing.
    if (!kAddressSanitizer) {
        EXPECT_GT(figures["heapInUse"].get<std::uint64_t>(), 100000u) << res->body;
    }
}

// The window start-up prepares the log file (and with it the crash flag) while the server is
// already answering: waits until printed entries reach the file.
bool WaitForLogFile(const ServerProcess& server) {
    for (int i = 0; i < 200; ++i) {
        server.Client()->Post(API("/parse/stl"), File("file", TwoFacetSTL()));
        std::error_code ec;
        auto path = server.WorkDir() / "stiltwork.log";
        if (fs::exists(path, ec) && ReadFile(path).find("Processing file started") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(SpineDiagnostics, CrashFlagComesFromTheTrimmedLogOfEarlierRuns) {
    // A fixed port serves without the window start-up: no log file is looked at.
    ServerProcess fixed;
    fixed.Start();
    EXPECT_EQ(fixed.Client()->Get(API("/crashed"))->body, "false");

    ServerProcess server;
    std::string log;
    for (int i = 1; i <= 12000; ++i) {
        log += i == 11000 ? "panic: index out of range" : "line " + std::to_string(i);
        if (i < 12000) log += "\n";
    }
    WriteFile(server.WorkDir() / "stiltwork.log", log);
    server.StartWithArgs({});
    ASSERT_TRUE(WaitForLogFile(server)) << server.Output();
    EXPECT_EQ(server.Client()->Get(API("/crashed"))->body, "true");
    std::string trimmed = ReadFile(server.WorkDir() / "stiltwork.log");
    EXPECT_TRUE(trimmed.starts_with("line 2001\n")) << trimmed.substr(0, 40);
    EXPECT_NE(trimmed.find("line 12000"), std::string::npos);

    ServerProcess clean;
    WriteFile(clean.WorkDir() / "stiltwork.log", "line 1\nline 2\n");
    clean.StartWithArgs({});
    ASSERT_TRUE(WaitForLogFile(clean)) << clean.Output();
    EXPECT_EQ(clean.Client()->Get(API("/crashed"))->body, "false");
}

}  // namespace
}  // namespace stiltwork::testing
