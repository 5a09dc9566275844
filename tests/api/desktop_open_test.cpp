// Files opened from the desktop: `stiltwork MODEL...` queues them for the page, a second start in
// the same working directory hands its files to the running editor and ends, and nobody but a
// local process that can read the editor's lock file may hand files over.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kOpened = "/api/editor/v1/desktop/opened";
constexpr const char* kOpen = "/api/editor/v1/desktop/open";

json Take(const ServerProcess& server, int wait = 0) {
    auto res = server.Client()->Get(std::string(kOpened) + "?wait=" + std::to_string(wait));
    if (!res || res->status != 200) throw std::runtime_error("taking opened files failed");
    return json::parse(res->body);
}

// What the running editor published in its lock file: host, port, secret.
std::vector<std::string> LockFields(const ServerProcess& server) {
    std::ifstream in(server.WorkDir() / "db" / "editor.lock");
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

TEST(DesktopOpen, CommandLineFilesAndASecondStartReachThePage) {
    ServerProcess server;
    fs::path first = server.WorkDir() / "first.stl", second = server.WorkDir() / "second model.obj";
    WriteFile(first, "solid a\nendsolid a\n");
    WriteFile(second, "v 0 0 0\n");
    // A relative name, as a user types it in the working directory.
    server.StartWithArgs({"first.stl"});

    json list = Take(server);
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["name"], "first.stl");
    auto bytes = server.Client()->Get(std::string(kOpened) + "/" + list[0]["id"].get<std::string>());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->status, 200);
    EXPECT_EQ(bytes->body, ReadFile(first));
    EXPECT_TRUE(Take(server).empty()) << "a file is taken once";

    // The lock file is the user's own.
    auto perms = fs::status(server.WorkDir() / "db" / "editor.lock").permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    std::string out;
    EXPECT_EQ(server.RunBeside({second.string()}, &out), 0) << out;
    EXPECT_NE(out.find("Opened 1 file"), std::string::npos) << out;
    list = Take(server, 5);
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["name"], "second model.obj");
    EXPECT_TRUE(server.Running());

    // Without files a second start only brings the editor forward, and ends too.
    EXPECT_EQ(server.RunBeside({}, &out), 0) << out;
    EXPECT_NE(out.find("already runs"), std::string::npos) << out;
    // A later argument that names no file is refused before anything is handed over.
    EXPECT_EQ(server.RunBeside({first.string(), "missing.stl"}, &out), 2) << out;
    EXPECT_NE(out.find("missing.stl"), std::string::npos) << out;
    EXPECT_TRUE(Take(server).empty());
}

TEST(DesktopOpen, HandOverNeedsTheSecretAndAbsoluteFiles) {
    ServerProcess server;
    fs::path model = server.WorkDir() / "m.stl";
    WriteFile(model, "solid a\nendsolid a\n");
    server.StartWithArgs({});
    auto fields = LockFields(server);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], "127.0.0.1");
    EXPECT_EQ(std::stoi(fields[1]), server.Port());
    const std::string& secret = fields[2];

    struct Case {
        const char* what;
        httplib::Headers headers;
        json body;
        int status;
    };
    const Case cases[] = {
        {"no secret", {}, {{"files", {model.string()}}}, 403},
        {"a wrong secret",
         {{"X-Stiltwork-Token", std::string(secret.size(), '0')}},
         {{"files", {model.string()}}},
         403},
        {"a secret cut short", {{"X-Stiltwork-Token", secret.substr(1)}}, {{"files", {model.string()}}}, 403},
        {"a relative path", {{"X-Stiltwork-Token", secret}}, {{"files", {"m.stl"}}}, 400},
        {"a folder", {{"X-Stiltwork-Token", secret}}, {{"files", {server.WorkDir().string()}}}, 400},
        {"a missing file", {{"X-Stiltwork-Token", secret}}, {{"files", {(server.WorkDir() / "x.stl").string()}}}, 400},
        {"no list", {{"X-Stiltwork-Token", secret}}, {{"file", model.string()}}, 400},
        {"the secret and a file", {{"X-Stiltwork-Token", secret}}, {{"files", {model.string()}}}, 200},
    };
    for (const auto& c : cases) {
        auto res = server.Client()->Post(kOpen, c.headers, c.body.dump(), "application/json");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    }
    json list = Take(server);
    ASSERT_EQ(list.size(), 1u) << "only the accepted hand-over queues a file: " << list.dump();
    EXPECT_EQ(server.Client()->Get(std::string(kOpened) + "/not-an-id")->status, 404);
}

TEST(DesktopOpen, ALockLeftByAnEditorThatEndedIsTakenOver) {
    ServerProcess server;
    fs::create_directories(server.WorkDir() / "db");
    // What a crashed editor leaves: the file with an address nobody serves, and no lock held.
    WriteFile(server.WorkDir() / "db" / "editor.lock", "127.0.0.1 1 deadbeef\n");
    fs::path model = server.WorkDir() / "m.stl";
    WriteFile(model, "solid a\nendsolid a\n");
    server.StartWithArgs({model.string()});
    EXPECT_EQ(Take(server).size(), 1u);
    EXPECT_EQ(std::stoi(LockFields(server).at(1)), server.Port());
}

TEST(DesktopOpen, AFirstArgumentThatIsNeitherPortNorFileIsIgnored) {
    ServerProcess server;
    server.StartWithArgs({"abc"});
    EXPECT_TRUE(Take(server).empty());
}

}  // namespace
}  // namespace stiltwork::testing
