// Model files, the files the editor leaves in the temporary directory and what a full disk does,
// through the real process: damaged and "solid"-headed STL files, links and foreign folders
// planted where the editor writes, writes the disk refuses, and plate folders of a long session.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "api/slice_requests.hpp"
#include "geometry/mesh.hpp"
#include "geometry/shapes.hpp"
#include "io/model_bytes.hpp"
#include "plate/plate_directories.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string StlCube(float size, const std::string& header) {
    auto facets = Cube(size);
    return BinarySTL(facets, header);
}

bool Serving(ServerProcess& server) {
    auto res = server.Client()->Get("/log");
    return res && res->status == 200;
}

std::string Message(const httplib::Result& res) {
    if (!res) return "no answer";
    try {
        return json::parse(res->body).value("message", res->body);
    } catch (const std::exception&) {
        return res->body;
    }
}

// A closed prism over the right triangle (0, 0), (x, 0), (0, y), from z 0 to z.
geometry::Mesh Wedge(float x, float y, float z) {
    geometry::Mesh m = geometry::Mesh::New();
    const geometry::Vertex a{0, 0, 0}, b{x, 0, 0}, c{0, y, 0}, A{0, 0, z}, B{x, 0, z}, C{0, y, z};
    m.InsertTri(a, c, b);
    m.InsertTri(A, B, C);
    m.InsertTri(a, b, B);
    m.InsertTri(a, B, A);
    m.InsertTri(b, c, C);
    m.InsertTri(b, C, B);
    m.InsertTri(c, a, A);
    m.InsertTri(c, A, C);
    m.Finalized();
    m.SortByZ();
    m.CalcBoundaries();
    return m;
}

// What the slice job of task id ended as, with its plate directory.
json SliceAndWait(httplib::Client& c, const geometry::Tris& mesh, const json& machine, const std::string& id,
                  std::string& dir) {
    httplib::MultipartFormDataItems form{
        {"file", RawPacked(mesh), "plate.bin", "application/binary"},
        {"machine", machine.dump(), "machine.json", "application/json"},
        {"profile", Profile(3, "Grey", 100).dump(), "profile.json", "application/json"},
        {"printer", "", "", ""}};
    auto res = c.Post("/api/editor/v1/printer/slice/preview?id=" + id, form);
    if (!res || res->status != 200) return {{"state", "refused"}, {"error", Message(res)}};
    dir = json::parse(res->body)["path"];
    return WaitForJob(c, id, 120);
}

// A plate directory as one path parameter.
std::string PathParam(const std::string& dir) {
    std::string out;
    for (unsigned char ch : dir) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') out += char(ch);
        else out += fmt::format("%{:02X}", ch);
    }
    return out;
}

TEST(ModelFiles, UploadsAndTheCommandLineTellBinaryFromTextAndRefuseDamagedFiles) {
    ServerProcess server;
    server.Start();
    auto c = server.Client();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto withCorner = [](float value) {
        auto facets = Cube(10);
        facets[3][2][0] = value;
        return BinarySTL(facets);
    };
    const std::string ascii = AsciiSTL(Cube(10), "cube");
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::uint32_t triangles;
        const char* message;
    } cases[] = {
        {"solid.stl", StlCube(10, "solid cube exported by a CAD program"), 200, 12, ""},
        {"text.stl", ascii, 200, 12, ""},
        {"cut.stl", ascii.substr(0, ascii.rfind("endloop")), 500, 0,
         "cannot open cut.stl: line 84: the file ends inside a facet (it was probably cut short)"},
        {"two.stl", ascii.substr(0, ascii.find("vertex") + 6) + " 1 2\n" + ascii.substr(ascii.find("vertex") + 6), 500,
         0, "cannot open two.stl: line 4: a vertex needs three numbers (x y z), this one has 2"},
        {"nan.stl", withCorner(nan), 500, 0,
         "cannot open nan.stl: triangle 4 has a corner that is not a finite number (the file is damaged)"},
        {"inf.stl", withCorner(std::numeric_limits<float>::infinity()), 500, 0,
         "cannot open inf.stl: triangle 4 has a corner that is not a finite number (the file is damaged)"},
    };
    for (const auto& k : cases) {
        httplib::MultipartFormDataItems form{{"file", k.bytes, k.name, "application/octet-stream"}};
        auto res = c->Post("/api/editor/v1/parse/stl?id=up-" + std::string(k.name), form);
        ASSERT_TRUE(res) << k.name;
        EXPECT_EQ(res->status, k.status) << k.name << ": " << res->body;
        if (k.status == 200) {
            EXPECT_EQ(geometry::ParseMesh(res->body).Count(), k.triangles) << k.name;
        } else {
            EXPECT_EQ(Message(res), k.message) << k.name;
        }
        EXPECT_TRUE(Serving(server)) << k.name;
    }
    // The command line reads the same files the same way.
    WriteFile(server.WorkDir() / "solid.stl", cases[0].bytes);
    WriteFile(server.WorkDir() / "cut.stl", cases[2].bytes);
    std::string out;
    EXPECT_EQ(server.RunBeside({"repair", "solid.stl", "fixed.stl"}, &out), 0) << out;
    EXPECT_EQ(fs::file_size(server.WorkDir() / "fixed.stl"), 84u + 50u * 12u);
    EXPECT_EQ(server.RunBeside({"repair", "cut.stl", "never.stl"}, &out), 1) << out;
    EXPECT_NE(out.find("line 84: the file ends inside a facet"), std::string::npos) << out;
}

// A disk that refuses writes (here: files may not grow past 8 KiB, as a full temporary folder
// refuses them) fails the slice job with the reason and the request that changes the registry.
TEST(FullDisk, JobsAndSettingsReportTheFailure) {
    ServerProcess server;
    server.LimitFileSize(8192);
    server.Start();
    auto c = server.Client();

    // A wedge whose every row of pixels is lit a little wider than the one before: each layer
    // image is larger than the limit, the job's records are not.
    std::string dir;
    json outcome = SliceAndWait(*c, Wedge(9, 790, 1), Machine(200, 16000, 50), "full", dir);
    EXPECT_EQ(outcome.value("state", ""), "failed") << outcome;
    const std::string error = outcome.value("error", "");
    EXPECT_NE(error.find("cannot be drawn: its image could not be written (write: File too large)"), std::string::npos)
        << error;
    ASSERT_FALSE(dir.empty());
    // Only the record that says the plate failed stays in its folder.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"plate.json"});
    EXPECT_EQ(json::parse(ReadFile(fs::path(dir) / "plate.json"))["Corrupted"], true);
    EXPECT_EQ(c->Get("/api/editor/v1/printer/slice/record/" + PathParam(dir))->status, 404);
    auto download = c->Post("/api/editor/v1/printer/slice/download?path=" + PathParam(dir), "", "text/plain");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 404);

    // The registry: a record too large for the disk is an error, and nothing is kept.
    auto add = [&](const std::string& name) {
        json printer = {{"UUID", "p-" + std::to_string(name.size())}, {"name", name}};
        httplib::MultipartFormDataItems form{{"file", printer.dump(), "printer.json", "application/json"}};
        return c->Post("/api/editor/v1/printer/add", form);
    };
    auto big = add(std::string(10000, 'x'));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 500);
    EXPECT_NE(Message(big).find("cannot write db/printers.json: write"), std::string::npos) << Message(big);
    EXPECT_NE(Message(big).find("file too large"), std::string::npos) << Message(big);
    auto small = add("Mars");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200) << small->body;
    auto stored = json::parse(ReadFile(server.WorkDir() / "db" / "printers.json"));
    ASSERT_EQ(stored["printers_array"].size(), 1u) << stored;
    EXPECT_EQ(stored["printers_array"][0]["name"], "Mars");
    // A saved editor file the disk refuses is refused too.
    auto save = c->Post("/api/editor/v1/file/save/plate.stw", std::string(10000, 'p'), "application/octet-stream");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->status, 500);
    EXPECT_TRUE(Serving(server));
}

// Another local user can write to a shared temporary directory: a link planted where a preview
// is written, or a session folder made first, must not make the editor write anywhere else.
TEST(TemporaryFolder, PlantedLinksAndForeignFoldersAreNotWrittenThrough) {
    ServerProcess server;
    const fs::path tmp = server.TmpDir();
    TempDir elsewhere;
    WriteFile(elsewhere / "victim", "keep");
    WriteFile(elsewhere / "victim2", "keep");
    // A session folder someone else made first, open to all, with links inside.
    fs::create_directories(tmp / "stiltwork-obj");
    fs::create_symlink(elsewhere / "victim", tmp / "stiltwork-obj" / "object-store.json");
    fs::create_directory_symlink(elsewhere.path(), tmp / "stiltwork-obj" / "meshes");
    ASSERT_EQ(::chmod((tmp / "stiltwork-obj").c_str(), 0777), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((tmp / "stiltwork-obj").c_str(), 65534, 65534), 0);
    }
    // Links at a preview's names, the partial one of earlier versions and the final one.
    fs::create_symlink(elsewhere / "victim", tmp / "pv3d.png.tmp");
    fs::create_symlink(elsewhere / "victim2", tmp / "pv3d.png");
    server.Start();
    auto c = server.Client();

    struct stat st {};
    ASSERT_EQ(::lstat((tmp / "stiltwork-obj").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    geometry::Mesh cube = geometry::testing::Cube({0, 0, 0}, {20, 10, 5});
    httplib::MultipartFormDataItems upload{{"file", StlCube(10, "cube"), "cube.stl", "application/octet-stream"}};
    auto parsed = c->Post("/api/editor/v1/parse/mesh?id=pv", upload);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->status, 200) << parsed->body;
    const std::string uuid = json::parse(parsed->body)["UUID"];
    EXPECT_EQ(c->Get("/api/editor/v1/mesh/get/mesh/" + uuid)->status, 200);
    // The preview of the upload lands as a file of its own, in place of the link.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && !fs::is_regular_file(fs::symlink_status(tmp / "pv3d.png")))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / "pv3d.png")));
    EXPECT_EQ(ReadFile(elsewhere / "victim"), "keep");
    EXPECT_EQ(ReadFile(elsewhere / "victim2"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 2);

    // An object named like the store's own record is stored apart from it.
    httplib::MultipartFormDataItems set{
        {"Mesh", RawPacked(cube), "mesh.bin", "application/binary"},
        {"Object", json{{"UUID", "object-store.json"}}.dump(), "o.json", "application/json"}};
    auto added = c->Post("/api/editor/v1/mesh/set", set);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 200) << added->body;
    auto mesh = c->Get("/api/editor/v1/mesh/get/mesh/object-store.json");
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->status, 200) << mesh->body;
    EXPECT_EQ(geometry::ParseMesh(mesh->body).Count(), 12u);
    auto store = json::parse(ReadFile(tmp / "stiltwork-obj" / "object-store.json"));
    EXPECT_EQ(store["Objects"].size(), 2u);
    EXPECT_TRUE(Serving(server));
}

// Plate folders of a long session: the last few finished plates stay, older ones go while the
// editor runs, not only at the next start.
TEST(TemporaryFolder, OnlyTheLastFewPlatesStay) {
    ServerProcess server;
    server.Start();
    auto c = server.Client();
    geometry::Mesh cube = geometry::testing::Cube({0, 0, 0}, {4, 4, 0.5f});
    std::vector<std::string> dirs;
    for (std::size_t i = 0; i < plate::kKeptPlates + 3; ++i) {
        std::string dir;
        json outcome = SliceAndWait(*c, cube, Machine(400, 300, 50), "plate" + std::to_string(i), dir);
        ASSERT_EQ(outcome.value("state", ""), "done") << outcome;
        dirs.push_back(dir);
    }
    std::size_t plates = 0;
    for (const auto& e : fs::directory_iterator(server.TmpDir()))
        if (e.path().filename().string().starts_with("lumo-slicer")) ++plates;
    EXPECT_EQ(plates, plate::kKeptPlates);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const bool kept = i + plate::kKeptPlates >= dirs.size();
        EXPECT_EQ(fs::exists(dirs[i]), kept) << i;
        EXPECT_EQ(c->Get("/api/editor/v1/printer/slice/record/" + PathParam(dirs[i]))->status, kept ? 200 : 404) << i;
    }
}

}  // namespace
}  // namespace stiltwork::testing
