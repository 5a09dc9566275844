/*
 * Drives the router in memory, with no socket: a hand-built request goes in and the response is
 * read back. Requests take one of two paths. Dispatch matches the path, runs the handler and turns
 * whatever it throws into an error response, while Admit decides from method, path and headers
 * alone whether a request may go on. The host check and the removal of temporary paths from
 * messages are also called directly. Each test registers routes on a router of its own, so none
 * depends on another.
 */
#include "web/router.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <system_error>

#include "core/error.hpp"
#include "core/temp_files.hpp"
#include "web/routes.hpp"
#include "web/server.hpp"

namespace stiltwork::web {
namespace {

// Sends one request through Dispatch and returns the response by value. The target is not
// percent-decoded here, so any unescaping that a test sees was done by the router.
httplib::Response Call(const Router& router, std::string method, std::string target) {
    httplib::Request req;
    req.method = std::move(method);
    req.target = target;
    // Without a '?', find returns npos and substr copies the whole target; "/public/?v=1" would
    // give "/public/".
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
    api.Sub("/file").Post("/save/:file", [](Context& c) { c.Text("save " + c.Param("file")); });
    // The wildcard is read back under the name "*". It takes the rest of the path, slashes
    // included, and may be empty; the slash before it is required, so "/publicity" does not match.
    router.Get("/public/*", [](Context& c) { c.Text("asset " + c.Param("*")); });

    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;
    };
    // Segments are split before they are unescaped: "..%2F..%2Fx" is one segment and reaches the
    // handler as "../../x", while the same text with real slashes is three segments and finds no
    // route. A parameter can therefore contain slashes. "/progress/details" lacks the segment that
    // the details route needs, so "details" becomes the id. A path known only under another method
    // gives 405, not 404, and HEAD is served by the GET route.
    const Case cases[] = {
        {"GET", "/api/editor/v1/mesh/get/abc", 200, "record abc"},
        {"GET", "/api/editor/v1/mesh/get/mesh/abc", 200, "mesh abc"},
        {"GET", "/api/editor/v1/progress/details/7", 200, "details 7"},
        {"GET", "/api/editor/v1/progress/details", 200, "progress details"},
        {"POST", "/api/editor/v1/file/save/..%2F..%2Fx", 200, "save ../../x"},
        {"POST", "/api/editor/v1/file/save/../../x", 404, R"({"message":"Not Found","code":"bad_input"})"},
        {"GET", "/public/fonts/a%20b.woff2?v=1", 200, "asset fonts/a b.woff2"},
        {"GET", "/public/", 200, "asset "},
        {"GET", "/publicity", 404, R"({"message":"Not Found","code":"bad_input"})"},
        {"POST", "/api/editor/v1/progress/x", 405, R"({"message":"Method Not Allowed","code":"bad_input"})"},
        {"HEAD", "/api/editor/v1/progress/x", 200, "progress x"},
    };
    for (const auto& c : cases) {
        auto res = Call(router, c.method, c.target);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
    }
}

TEST(Router, FailuresBecomeJsonErrorsWithTheirCodeWithoutEndingTheProcess) {
    Router router;
    router.Get("/known", [](Context&) { Fail("cannot compress {}", "data"); });
    // The text of a foreign exception stays out of the answer: "vector::at" must come back as
    // "Internal Server Error". Only the code tells such failures apart, as with "io" for the
    // filesystem error below.
    router.Get("/other", [](Context&) { throw std::out_of_range("vector::at"); });
    // An int has no what() and no std::exception base, so only a catch-all handler can turn it
    // into an answer.
    router.Get("/odd", [](Context&) { throw 42; });
    router.Get("/cancelled", [](Context&) { throw Canceled(); });
    router.Get("/big", [](Context&) { FailWith(ErrorCode::TooLarge, "too many points"); });
    router.Get("/memory", [](Context&) { throw std::bad_alloc(); });
    router.Get("/disk", [](Context&) {
        throw std::filesystem::filesystem_error("cannot write", std::make_error_code(std::errc::no_space_on_device));
    });
    // TextError sends its message as the plain body instead of JSON, so here the code travels in
    // the X-Error-Code header alone.
    router.Get("/text", [](Context& c) { c.TextError("URL format is wrong", 500, ErrorCode::BadInput); });
    const struct {
        const char* target;
        std::string body;
        const char* code;
    } cases[] = {
        {"/known", R"({"message":"cannot compress data","code":"bad_input"})", "bad_input"},
        {"/other", R"({"message":"Internal Server Error","code":"internal"})", "internal"},
        {"/odd", R"({"message":"Internal Server Error","code":"internal"})", "internal"},
        {"/cancelled", R"({"message":"request canceled","code":"canceled"})", "canceled"},
        {"/big", R"({"message":"too many points","code":"too_large"})", "too_large"},
        {"/memory", R"({"message":"not enough memory for this request","code":"out_of_memory"})", "out_of_memory"},
        {"/disk", R"({"message":"Internal Server Error","code":"io"})", "io"},
        {"/text", "URL format is wrong", "bad_input"},
        {"/none", R"({"message":"Not Found","code":"bad_input"})", "bad_input"},
    };
    // One router answers the cases in turn, so each also shows that the exception before it left
    // the router usable.
    for (const auto& c : cases) {
        auto res = Call(router, "GET", c.target);
        // The status does not vary with the kind of failure: a thrown error gives 500 even when
        // its code is bad_input, and only the unmatched path gives 404.
        EXPECT_EQ(res.status, std::string(c.target) == "/none" ? 404 : 500) << c.target;
        EXPECT_EQ(res.body, c.body) << c.target;
        EXPECT_EQ(res.get_header_value("X-Error-Code"), c.code) << c.target;
    }
    EXPECT_EQ(Call(router, "GET", "/known").get_header_value("Content-Type"), "application/json");
}

// A failure's answer names no temporary file, wherever the message puts it; the rest of the
// message stays as it was.
TEST(Router, FailuresNameNoTemporaryFile) {
    // The temporary folder need not be /tmp, so one case is built from the folder in use at run
    // time.
    const std::string tmp = core::TempDir().string();
    // A path ends at a colon or a closing quote, which stay in the message. The prefix must be a
    // whole folder name: "/tmpfiles/x" begins with "/tmp" but is left alone.
    const std::pair<std::string, std::string> cases[] = {
        {"open /tmp/stiltwork-obj/4f1c: No such file or directory", "open a temporary file: No such file or directory"},
        {"open " + tmp + "/lumo-export-1-2/plate.sl1: disk full", "open a temporary file: disk full"},
        {"copy '/tmp/a' to \"/tmp/b\" failed", "copy 'a temporary file' to \"a temporary file\" failed"},
        {"cannot open part.stl: the file is cut short", "cannot open part.stl: the file is cut short"},
        {"/tmpfiles/x is not a temporary file", "/tmpfiles/x is not a temporary file"},
    };
    for (const auto& [message, shown] : cases) EXPECT_EQ(WithoutTemporaryPaths(message), shown) << message;

    Router router;
    // The same replacement has to happen on the way through Dispatch, not only when the function
    // is called directly.
    router.Get("/mesh", [](Context&) { Fail("open /tmp/stiltwork-obj/{}: No such file or directory", "abc"); });
    auto res = Call(router, "GET", "/mesh");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, R"({"message":"open a temporary file: No such file or directory","code":"bad_input"})");
}

// A pattern must start with a slash and may hold "*" only at its end. A bad one throws while the
// route is being registered, before any request arrives.
TEST(Router, RefusesPatternsThatAreNotPaths) {
    Router router;
    EXPECT_THROW(router.Get("mesh", [](Context&) {}), Error);
    EXPECT_THROW(router.Get("/a/*/b", [](Context&) {}), Error);
}

TEST(HostAllowed, OnlyLoopbackNamesPass) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},
        {"LOCALHOST:8085", true},
        {"127.0.0.1", true},
        {"127.0.0.1:8085", true},
        {"127.1.2.3:80", true},
        {"[::1]:8085", true},
        {"[::1]", true},
        {"", true},
        {"evil.example.com", false},
        {"evil.example.com:8085", false},
        {"localhost.evil.com", false},
        {"192.168.1.10:8085", false},
        {"0.0.0.0:8085", false},
        {"[::1]x", false},
        {"128.0.0.1", false},
    };
    for (const auto& [host, allowed] : cases) EXPECT_EQ(HostAllowed(host), allowed) << host;
    using namespace std::string_literals;
    for (const std::string& host : {"127.0.0.1\0.evil.example"s, "localhost\x01"s, "127.0.0.1\t"s, "\x7f"s}) {
        EXPECT_FALSE(HostAllowed(host)) << "a control character in " << host.size() << " bytes";
    }
}

TEST(Router, RequestsAreJudgedFromTheirHead) {
    Router router;
    auto api = router.MakeGroup("/api");
    api.Get("/progress/:id", [](Context&) {});
    api.Post("/upload", [](Context&) {});
    api.Post("/small", [](Context&) {});
    api.Post("/raw", [](Context&) {});
    // Takes replaces a route's default body rule and needs the full path, group prefix included.
    router.Takes("POST", "/api/small", kSmallForm);
    // Up to 1000 bytes are accepted, and false lifts the demand for a form: text/plain of 1000
    // bytes passes, 1001 bytes give 413.
    router.Takes("POST", "/api/raw", {1000, false});
    // This path is registered for POST only. Method and path must both name an existing route, so
    // Takes has to come after the registration.
    EXPECT_THROW(router.Takes("GET", "/api/upload", kSmallForm), Error);
    struct Case {
        const char* name;
        std::string method, path;
        httplib::Headers headers;
        int status;  // 0: admitted
    };
    const std::string form = "multipart/form-data; boundary=x";
    // Limits are inclusive: 65536 bytes pass on a GET and 65537 do not. A chunked request states
    // no length but still counts as having a body, so its type is checked; with neither length nor
    // chunks, a missing type is accepted.
    const Case cases[] = {
        {"a poll", "GET", "/api/progress/a", {}, 0},
        {"a poll with a small body", "GET", "/api/progress/a", {{"Content-Length", "65536"}}, 0},
        {"a poll with a large body", "GET", "/api/progress/a", {{"Content-Length", "65537"}}, 413},
        {"an upload of 1 GiB", "POST", "/api/upload", {{"Content-Type", form}, {"Content-Length", "1073741824"}}, 0},
        {"an upload over 1 GiB",
         "POST",
         "/api/upload",
         {{"Content-Type", form}, {"Content-Length", "1073741825"}},
         413},
        {"a negative length", "POST", "/api/upload", {{"Content-Type", form}, {"Content-Length", "-1"}}, 413},
        {"a url-encoded form",
         "POST",
         "/api/small",
         {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "9"}},
         0},
        {"a small form over 4 MiB", "POST", "/api/small", {{"Content-Type", form}, {"Content-Length", "4194305"}}, 413},
        {"text where a form belongs",
         "POST",
         "/api/upload",
         {{"Content-Type", "text/plain"}, {"Content-Length", "5"}},
         415},
        {"chunks of JSON where a form belongs",
         "POST",
         "/api/upload",
         {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}},
         415},
        {"no body and no type", "POST", "/api/upload", {}, 0},
        {"any type where the body is taken as it is",
         "POST",
         "/api/raw",
         {{"Content-Type", "text/plain"}, {"Content-Length", "1000"}},
         0},
        {"too much where the body is taken as it is", "POST", "/api/raw", {{"Content-Length", "1001"}}, 413},
        {"another site", "POST", "/api/upload", {{"Origin", "http://evil.example"}, {"Host", "127.0.0.1:1"}}, 403},
        {"no route", "POST", "/api/none", {{"Content-Length", "1073741824"}}, 404},
        {"another method", "DELETE", "/api/upload", {}, 405},
    };
    for (const auto& k : cases) {
        httplib::Request req;
        req.method = k.method;
        req.target = req.path = k.path;
        req.headers = k.headers;
        httplib::Response res;
        const auto admission = router.Admit(req, res);
        EXPECT_EQ(admission.refused, k.status != 0) << k.name;
        if (k.status != 0) {
            EXPECT_EQ(res.status, k.status) << k.name;
            EXPECT_NE(res.body.find("\"message\""), std::string::npos) << k.name << ": " << res.body;
        }
    }
}

// Building the table is itself the check, since a malformed pattern or a body rule for an
// unregistered route throws Error.
TEST(Router, TheEditorsRouteTableNamesTheBodyOfRoutesItHas) {
    Router router;
    EXPECT_NO_THROW(EditorRoutes(router));
}

}  // namespace
}  // namespace stiltwork::web
