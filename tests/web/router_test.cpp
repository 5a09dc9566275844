/*
 * Checks how requests reach handlers, what a client sees when a handler fails, and which Host
 * values are accepted. Routes are registered on a local Router and called through Dispatch without
 * a server, so status, headers and body can be compared directly. Failures pass through the same
 * Dispatch, which turns exceptions into JSON answers and hides temporary paths in their messages.
 */
#include "web/router.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/temp_files.hpp"
#include "web/server.hpp"

namespace stiltwork::web {
namespace {

httplib::Response Call(const Router& router, std::string method, std::string target) {
    httplib::Request req;
    req.method = std::move(method);
    req.target = target;
    // The query is cut off here by hand. Without a '?' find returns npos and substr keeps the
    // whole target.
    req.path = target.substr(0, target.find('?'));
    httplib::Response res;
    router.Dispatch(req, res);
    return res;
}

TEST(Router, PathParametersAreReadByNameAndUnescaped) {
    Router router;
    auto api = router.MakeGroup("/api/editor/v1");
    api.Get("/mesh/get/:UUID", [](Context& c) { c.Text("record " + c.Param("UUID")); });
    api.Get("/mesh/get/mesh/:UUID", [](Context& c) { c.Text("mesh " + c.Param("UUID")); });
    api.Get("/progress/:id", [](Context& c) { c.Text("progress " + c.Param("id")); });
    api.Get("/progress/details/:id", [](Context& c) { c.Text("details " + c.Param("id")); });
    // Prefixes add up: this route is /api/editor/v1/file/save/:file.
    api.Sub("/file").Post("/save/:file", [](Context& c) { c.Text("save " + c.Param("file")); });
    // The star takes the rest of the path, slashes included, and may be empty.
    router.Get("/public/*", [](Context& c) { c.Text("asset " + c.Param("*")); });

    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;
    };
    // A named parameter covers one segment, so progress/details fits :id while progress/details/7
    // needs the longer route. Segments are split before unescaping: ..%2F..%2Fx is one segment and
    // arrives as ../../x, but a plain ../../x is three segments and matches no route. /publicity
    // shows that /public/ must match as a whole segment. A known path with the wrong method gives
    // 405 rather than 404, and HEAD is answered by the GET handler.
    const Case cases[] = {
        {"GET", "/api/editor/v1/mesh/get/abc", 200, "record abc"},
        {"GET", "/api/editor/v1/mesh/get/mesh/abc", 200, "mesh abc"},
        {"GET", "/api/editor/v1/progress/details/7", 200, "details 7"},
        {"GET", "/api/editor/v1/progress/details", 200, "progress details"},
        {"POST", "/api/editor/v1/file/save/..%2F..%2Fx", 200, "save ../../x"},
        {"POST", "/api/editor/v1/file/save/../../x", 404, R"({"message":"Not Found"})"},
        {"GET", "/public/fonts/a%20b.woff2?v=1", 200, "asset fonts/a b.woff2"},
        {"GET", "/public/", 200, "asset "},
        {"GET", "/publicity", 404, R"({"message":"Not Found"})"},
        {"POST", "/api/editor/v1/progress/x", 405, R"({"message":"Method Not Allowed"})"},
        {"HEAD", "/api/editor/v1/progress/x", 200, "progress x"},
    };
    for (const auto& c : cases) {
        auto res = Call(router, c.method, c.target);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
    }
}

TEST(Router, FailuresBecomeJsonErrorsWithoutEndingTheProcess) {
    Router router;
    // Only the text given to Fail reaches the client. Other exceptions get a fixed message, so
    // "vector::at" does not show.
    router.Get("/known", [](Context&) { Fail("cannot compress {}", "data"); });
    router.Get("/other", [](Context&) { throw std::out_of_range("vector::at"); });
    // An int does not derive from std::exception, so this needs a handler that catches everything.
    router.Get("/odd", [](Context&) { throw 42; });
    auto res = Call(router, "GET", "/known");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, R"({"message":"cannot compress data"})");
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    for (const char* target : {"/other", "/odd"}) {
        res = Call(router, "GET", target);
        EXPECT_EQ(res.status, 500);
        EXPECT_EQ(res.body, R"({"message":"Internal Server Error"})");
    }
}

// A failure's answer names no temporary file, wherever the message puts it; the rest of the
// message stays as it was.
TEST(Router, FailuresNameNoTemporaryFile) {
    // Both /tmp and the folder reported by the system count as temporary, and the two may differ.
    const std::string tmp = core::TempDir().string();
    const std::pair<std::string, std::string> cases[] = {
        {"open /tmp/stiltwork-obj/4f1c: No such file or directory",
         "open a temporary file: No such file or directory"},
        {"open " + tmp + "/lumo-export-1-2/plate.sl1: disk full", "open a temporary file: disk full"},
        {"copy '/tmp/a' to \"/tmp/b\" failed", "copy 'a temporary file' to \"a temporary file\" failed"},
        {"cannot open part.stl: the file is cut short", "cannot open part.stl: the file is cut short"},
        {"/tmpfiles/x is not a temporary file", "/tmpfiles/x is not a temporary file"},
    };
    // A hidden path ends at the colon or the closing quote, which both stay in the message.
    // /tmpfiles/x stays whole because /tmp must be a complete folder name, not just a prefix.
    for (const auto& [message, shown] : cases) EXPECT_EQ(WithoutTemporaryPaths(message), shown) << message;

    Router router;
    // The same replacement must also happen on the way through Dispatch, not only when the
    // function is called directly.
    router.Get("/mesh", [](Context&) { Fail("open /tmp/stiltwork-obj/{}: No such file or directory", "abc"); });
    auto res = Call(router, "GET", "/mesh");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, R"({"message":"open a temporary file: No such file or directory"})");
}

TEST(Router, RefusesPatternsThatAreNotPaths) {
    Router router;
    // A pattern has to begin with a slash, and a star may stand only at its end. Both are refused
    // on registration.
    EXPECT_THROW(router.Get("mesh", [](Context&) {}), Error);
    EXPECT_THROW(router.Get("/a/*/b", [](Context&) {}), Error);
}

TEST(HostAllowed, OnlyLoopbackNamesPass) {
    // Letter case and port do not matter, all of 127.x.x.x counts as loopback, and an empty host
    // passes. The name must match in full: localhost.evil.com only begins like a loopback name,
    // and [::1]x has text after the bracket that is not a port.
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},        {"LOCALHOST:8085", true},     {"127.0.0.1", true},
        {"127.0.0.1:8085", true},   {"127.1.2.3:80", true},       {"[::1]:8085", true},
        {"[::1]", true},            {"", true},                   {"evil.example.com", false},
        {"evil.example.com:8085", false}, {"localhost.evil.com", false}, {"192.168.1.10:8085", false},
        {"0.0.0.0:8085", false},    {"[::1]x", false},            {"128.0.0.1", false},
    };
    for (const auto& [host, allowed] : cases) EXPECT_EQ(HostAllowed(host), allowed) << host;
}

}  // namespace
}  // namespace stiltwork::web
