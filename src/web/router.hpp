#pragma once
// The route table of the HTTP server. Patterns are paths whose segments may be parameters
// (":UUID") or, as the last segment, a wildcard ("*"); each pattern becomes a regular
// expression whose groups are remembered by name, so handlers read path parameters by name.
// Matching runs on the raw (still escaped) request path and each parameter is unescaped on its
// own, so "..%2F..%2Fx" arrives as one parameter "../../x" instead of changing the route.
//
//   auto api = router.Group("/api/editor/v1");
//   api.Get("/mesh/get/:UUID", [](Context& c) { c.JSON(Meta(c.Param("UUID"))); });
//
// Every route that changes something or starts work (any method but GET, and the GET routes
// registered with Action) only answers requests from the editor's own page (cross_site.hpp);
// others get 403.
//
// Each route says what body it takes (BodyRule): how large, and whether only as a form. Admit
// decides from the request head alone, before any of the body is read, whether a request is
// refused: no such route (404, 405), from another site (403), a body larger than the route
// takes (413) or of a type it does not take (415). A refused upload of a gigabyte costs nothing.
//
// Handlers stay thin: decode, one domain call, encode. A stiltwork::Error thrown by a handler
// becomes status 500 {"message": text, "code": its code}; running out of memory becomes status
// 500 {"message": kOutOfMemory, "code": "out_of_memory"}; any other exception becomes status 500
// {"message": "Internal Server Error", "code": "internal"} ("io" for a file system error), so no
// request can bring the process down. Every error answer carries its code (core/error.hpp) in
// the header X-Error-Code as well, the plain-text ones included.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace stiltwork::web {

class Context;
using Handler = std::function<void(Context&)>;

inline constexpr const char* kOutOfMemory = "not enough memory for this request";

// The body a route takes. Routes that read nothing from the body (GET and the like) take at most
// kNoBodyBytes of any type; others take a form (multipart or url-encoded) of at most
// kModelBodyBytes, the size of the largest model upload, unless the route table says otherwise.
struct BodyRule {
    std::uint64_t limit;
    bool formOnly;
};
inline constexpr std::uint64_t kNoBodyBytes = 64 << 10;
inline constexpr std::uint64_t kSmallFormBytes = 4 << 20;
inline constexpr std::uint64_t kModelBodyBytes = 1ull << 30;
inline constexpr BodyRule kNoBody{kNoBodyBytes, false};
inline constexpr BodyRule kModelForm{kModelBodyBytes, true};
inline constexpr BodyRule kSmallForm{kSmallFormBytes, true};

class Router {
  public:
    class Group {
      public:
        Group(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
        void Get(std::string_view pattern, Handler handler);
        void Post(std::string_view pattern, Handler handler);
        // A GET route that changes something (deletes a record, cancels a task): it is
        // refused to other sites like a POST.
        void Action(std::string_view pattern, Handler handler);
        void Add(std::string_view method, std::string_view pattern, Handler handler, bool acts = false);
        Group Sub(std::string_view prefix) const { return Group(router_, prefix_ + std::string(prefix)); }

      private:
        Router& router_;
        std::string prefix_;
    };

    void Get(std::string_view pattern, Handler handler) { Add("GET", pattern, std::move(handler)); }
    void Post(std::string_view pattern, Handler handler) { Add("POST", pattern, std::move(handler)); }
    // Throws Error for a pattern that is not a path. Routes of other methods than GET and HEAD
    // always act; a GET route acts when `acts` is set.
    void Add(std::string_view method, std::string_view pattern, Handler handler, bool acts = false);
    // Sets the body rule of a route added before; throws Error when there is none of that method
    // and pattern.
    void Takes(std::string_view method, std::string_view pattern, BodyRule rule);
    Group Root() { return Group(*this, ""); }
    Group MakeGroup(std::string_view prefix) { return Group(*this, std::string(prefix)); }

    // Runs the handler of the best matching route (the one with the fewest parameters): 404
    // {"message": "Not Found"} when no path matches, 405 when only other methods do. A HEAD
    // request is served by the GET route. A route that acts answers 403 to a request from
    // another site.
    void Dispatch(const httplib::Request& req, httplib::Response& res) const;

    // What the head of a request decides. When refused, `res` holds the answer.
    struct Admission {
        bool refused = false;
        std::uint64_t bodyLimit = 0;  // the most body bytes the route takes
    };
    Admission Admit(const httplib::Request& req, httplib::Response& res) const;

  private:
    struct Route {
        std::string method;
        std::string pattern;
        std::regex regex;
        std::vector<std::string> names;
        int weight = 0;  // parameters count 1, a wildcard counts 100
        bool acts = false;
        BodyRule body = kNoBody;
        Handler handler;
    };
    // The best matching route for the request's method and raw path, or nullptr (then
    // `otherMethod` says whether a route of another method matches). `match` refers to `path`.
    const Route* Find(const httplib::Request& req, const std::string& path, std::smatch& match,
                      bool& otherMethod) const;
    // Answers 404 or 405 for a request that no route of its method takes.
    static void NoRoute(httplib::Response& res, bool otherMethod);
    bool RefusedCrossSite(const Route& route, const httplib::Request& req, httplib::Response& res) const;

    std::vector<Route> routes_;
};

// One request as a handler sees it.
class Context {
  public:
    Context(const httplib::Request& req, httplib::Response& res,
            std::vector<std::pair<std::string, std::string>> params)
        : req(req), res(res), params_(std::move(params)) {}

    const httplib::Request& req;
    httplib::Response& res;

    // A path parameter by name (unescaped); empty when the route has none of that name.
    std::string Param(std::string_view name) const;
    // A query parameter ("id" of a task); empty when absent.
    std::string Query(std::string_view name) const;

    // Answers.
    void JSON(const nlohmann::ordered_json& value, int status = 200);
    void Text(std::string_view text, int status = 200);
    void Error(std::string_view message, int status = 500);
    // A plain-text error answer, its code in the X-Error-Code header.
    void TextError(std::string_view text, int status, ErrorCode code);

  private:
    std::vector<std::pair<std::string, std::string>> params_;
};

// Decodes %XX escapes (a bad escape is kept as it is); "+" stays "+".
std::string Unescape(std::string_view text);

inline constexpr const char* kErrorCodeHeader = "X-Error-Code";

// The JSON error answer {"message": text, "code": code}, the code in X-Error-Code as well; without
// a code, the status gives it: 408 "io", 413 "too_large", another 4xx "bad_input", else
// "internal".
void ErrorAnswer(httplib::Response& res, int status, std::string_view message);
void ErrorAnswer(httplib::Response& res, int status, std::string_view message, ErrorCode code);
// The message with every path under the temporary directory (or /tmp) replaced by "a temporary
// file": what a failed request answers.
std::string WithoutTemporaryPaths(std::string_view message);

}  // namespace stiltwork::web
