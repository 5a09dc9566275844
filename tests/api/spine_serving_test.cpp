// Start-up and interface serving of the real process: the interface under /public (built in,
// or from embedded/assets when a "dev" folder exists), the Host check while listening on
// loopback, port arguments, and what a start removes from the temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotFoundPage = "404 page not found";

httplib::Result GetWithHost(const ServerProcess& server, const std::string& path, const std::string& host) {
    return server.Client()->Get(path, httplib::Headers{{"Host", host}});
}

TEST(SpineServing, BuiltInInterfaceServesFilesButNoFolders) {
    ServerProcess server;
    server.Start();
    auto c = server.Client();

    auto page = c->Get("/public/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos) << page->body.substr(0, 200);
    EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));

    // A range of the page is answered as a range.
    auto range = c->Get("/public/index.html", httplib::Headers{{"Range", "bytes=0-4"}});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, 206);
    EXPECT_EQ(range->body, page->body.substr(0, 5));

    // Folders, paths ending in "/" and missing files: no listing, no index substitution.
    for (const char* path : {"/public/", "/public/fonts/", "/public/assets/", "/public/assets", "/public/missing.js",
                             "/public/..%2F..%2Fetc%2Fpasswd"}) {
        auto res = c->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body, kNotFoundPage) << path;
    }
    // A path that only begins with the letters of "public" is no asset at all.
    auto other = c->Get("/publicity/index.html");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    EXPECT_NE(other->body, page->body);
}

TEST(SpineServing, DevFolderServesEmbeddedAssetsFromDiskWithoutRestart) {
    ServerProcess server;
    fs::create_directories(server.WorkDir() / "dev");
    fs::create_directories(server.WorkDir() / "embedded" / "assets" / "fonts");
    WriteFile(server.WorkDir() / "embedded" / "assets" / "index.html", "<html>first</html>");
    WriteFile(server.WorkDir() / "embedded" / "assets" / "fonts" / "a.woff2", "font");
    server.Start();
    auto c = server.Client();

    auto res = c->Get("/public/index.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<html>first</html>");
    WriteFile(server.WorkDir() / "embedded" / "assets" / "index.html", "<html>edited</html>");
    res = c->Get("/public/index.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "<html>edited</html>");

    res = c->Get("/public/fonts/a.woff2");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "font");
    EXPECT_EQ(res->get_header_value("Content-Type"), "font/woff2");
    for (const char* path : {"/public/", "/public/fonts/", "/public/fonts", "/public/..%2F..%2Fdev"}) {
        res = c->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body, kNotFoundPage) << path;
    }
}

TEST(SpineServing, OnLoopbackOnlyLoopbackHostNamesAreServed) {
    ServerProcess server;
    server.Start();
    const std::string port = std::to_string(server.Port());
    struct Case {
        std::string host;
        bool served;
    };
    const Case cases[] = {
        {"localhost:" + port, true},     {"127.0.0.1:" + port, true},     {"[::1]:" + port, true},
        {"evil.example", false},         {"evil.example:" + port, false}, {"localhost.evil.example", false},
        {"192.168.1.10:" + port, false},
    };
    for (const auto& path : {"/public/index.html", "/api/editor/v1/progress/host"}) {
        for (const auto& [host, served] : cases) {
            auto res = GetWithHost(server, path, host);
            ASSERT_TRUE(res) << host;
            EXPECT_EQ(res->status, served ? 200 : 403) << path << " Host: " << host;
        }
    }
}

TEST(SpineServing, ArgumentsThatAreNoPortsServeOnAFreePort) {
    for (const char* arg : {"abc", "0", "-5"}) {
        ServerProcess server;
        server.StartWithArgs({arg});
        EXPECT_GT(server.Port(), 0) << arg;
        auto res = server.Client()->Get("/public/index.html");
        ASSERT_TRUE(res) << arg;
        EXPECT_EQ(res->status, 200) << arg;
    }
    // A port argument is served in the foreground, without the address to open.
    ServerProcess fixed;
    fixed.Start();
    EXPECT_NE(fixed.Output().find("Serving on 127.0.0.1:" + std::to_string(fixed.Port())), std::string::npos)
        << fixed.Output();
    EXPECT_EQ(fixed.Output().find("Open http"), std::string::npos) << fixed.Output();
    // ...with the page's address, which the bare address leads to as well.
    const std::string page = "/public/index.html?ApplicationMode=standalone";
    EXPECT_NE(fixed.Output().find("the editor is at http://127.0.0.1:" + std::to_string(fixed.Port()) + page),
              std::string::npos)
        << fixed.Output();
    auto root = fixed.Client()->Get("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 302);
    EXPECT_EQ(root->get_header_value("Location"), "/public/index.html");
}

// True once path is gone, waiting a while: the clean-up runs beside the rest of start-up.
bool GoneSoon(const fs::path& path) {
    for (int i = 0; i < 200; ++i) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(SpineServing, StartRemovesLeftoversAndEarlierObjectsOnly) {
    ServerProcess server;
    const fs::path tmp = server.TmpDir();
    fs::create_directories(tmp / "lumo-xyz" / "inner");
    WriteFile(tmp / "lumo-xyz" / "inner" / "layer.png", "x");
    WriteFile(tmp / "lumo-abc.mesh", "x");
    fs::create_directories(tmp / "other" / "deeper");
    WriteFile(tmp / "other" / "deeper" / "lumo-1", "x");
    WriteFile(tmp / "other" / "keep.txt", "x");
    WriteFile(tmp / "mylumo-1", "x");
    // A link named like a leftover goes, but never what it points to.
    TempDir outside;
    WriteFile(outside / "precious", "x");
    fs::create_directory_symlink(outside.path(), tmp / "lumo-link");
    // What an earlier run stored in the object store is gone too.
    fs::create_directories(tmp / "stiltwork-obj");
    WriteFile(tmp / "stiltwork-obj" / "old-object", "x");

    // Preview pictures and partial files of earlier runs go; a picture without its height map
    // may be anybody's.
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(3);
    fs::create_directories(server.WorkDir() / "storage");
    fs::create_directories(server.WorkDir() / "db");
    for (const fs::path& old :
         {tmp / "up13d.png", tmp / "up13d.png.meta", tmp / "up23d.png.tmp", tmp / "mine3d.png",
          server.WorkDir() / "storage" / ".plate.json.0.tmp", server.WorkDir() / "db" / "printers.json.9-0.tmp"}) {
        WriteFile(old, "x");
        fs::last_write_time(old, earlier);
    }

    // Leftovers of earlier runs are older than the process; made a moment ago, in the second it
    // starts, they would count as its own.
    for (const char* left : {"lumo-xyz", "lumo-abc.mesh", "lumo-link"}) {
        const timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / left).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << left;
    }

    server.Start();
    // A plate folder the first request makes while the clean-up may still be running stays.
    fs::create_directories(tmp / "lumo-slicer-first");
    for (const char* gone : {"lumo-xyz", "lumo-abc.mesh", "lumo-link", "stiltwork-obj/old-object", "up13d.png",
                             "up13d.png.meta", "up23d.png.tmp"}) {
        EXPECT_TRUE(GoneSoon(tmp / gone)) << gone;
    }
    EXPECT_TRUE(GoneSoon(server.WorkDir() / "storage" / ".plate.json.0.tmp"));
    EXPECT_TRUE(GoneSoon(server.WorkDir() / "db" / "printers.json.9-0.tmp"));
    // Only entries directly in the temporary directory are the editor's.
    for (const char* kept : {"mylumo-1", "other/keep.txt", "other/deeper/lumo-1", "mine3d.png"})
        EXPECT_TRUE(fs::exists(tmp / kept)) << kept;
    EXPECT_TRUE(fs::exists(outside / "precious"));
    EXPECT_TRUE(fs::is_directory(tmp / "stiltwork-obj"));
    EXPECT_TRUE(fs::is_directory(tmp / "lumo-slicer-first"));
}

}  // namespace
}  // namespace stiltwork::testing
