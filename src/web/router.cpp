/*
 * Keeps a table of routes, judges a request against it from its head alone, and later runs the
 * handler of the route that fits best. Registration fills the table and may then change a route's
 * body rule. Nothing locks the table and lookups return pointers into it, so both steps must be
 * finished before requests are served. Admit and Dispatch each look the route up again from the
 * raw path, so neither depends on state left by the other. Refusals and exceptions turn into
 * answers through ErrorAnswer, while a handler writes its own answer through Context.
 */
#include "web/router.hpp"

#include <fmt/format.h>

#include <cctype>
#include <exception>
#include <new>
#include <optional>

#include "core/error.hpp"
#include "core/job.hpp"
#include "core/log.hpp"
#include "core/temp_files.hpp"
#include "web/cross_site.hpp"

namespace stiltwork::web {

namespace {

// Requests of this size and more carry a model or a plate (progress polls and settings do not).
constexpr std::size_t kLargeRequest = 256 * 1024;

// Adds the uploaded files to the body because httplib puts the parts of a multipart form in
// `files`, not in `body`; counting the body alone would make a model upload look small.
std::size_t RequestBytes(const httplib::Request& req) {
    std::size_t bytes = req.body.size();
    for (const auto& [name, file] : req.files) bytes += file.content.size();
    return bytes;
}

std::string EscapeRegex(std::string_view text) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The -1 for a character that is no hex digit is what lets Unescape recognise a bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path part of the request target, still escaped.
std::string_view RawPath(const httplib::Request& req) {
    // The result is a view into `req` and lives no longer than it. Without a '?', find gives npos
    // and substr keeps the whole target.
    std::string_view target = req.target.empty() ? std::string_view(req.path) : std::string_view(req.target);
    return target.substr(0, target.find('?'));
}

// Parameters and letter case do not count: "Multipart/Form-Data; boundary=x" is cut at the
// semicolon, lowered and accepted. An empty type is not a form.
bool IsForm(std::string_view contentType) {
    std::string type(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return type == "multipart/form-data" || type == "application/x-www-form-urlencoded";
}

// A larger unit is used only when it divides the size exactly, so a limit is never shown rounded:
// 4194304 gives "4 MiB", but 1536 gives "1536 bytes".
std::string SizeText(std::uint64_t bytes) {
    if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
    if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes >= (1ull << 10) && bytes % (1ull << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a cut-off "%4" at the end is copied as it is.
        // "%2F" becomes 2 * 16 + 15 = 47, a slash. Decoded output is not scanned again: "%252F"
        // gives "%2F".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Example: "cannot open /tmp/a1/x.stl: gone" becomes "cannot open a temporary file: gone".
std::string WithoutTemporaryPaths(std::string_view message) {
    std::string out(message);
    for (std::string root : {core::TempDir().string(), std::string("/tmp")}) {
        // A root of "/" would make every absolute path in the message look temporary.
        if (root.empty() || root == "/") continue;
        // The closing slash keeps "/tmp" from matching the start of a longer name such as
        // "/tmpfiles/x".
        if (root.back() != '/') root += '/';
        for (size_t at = out.find(root); at != std::string::npos; at = out.find(root, at)) {
            // A path ends where the sentence goes on: at white space, a colon, a quote or a bracket.
            size_t end = out.find_first_of(" \t\n:;,'\"()[]", at);
            if (end == std::string::npos) end = out.size();
            const std::string_view replacement = "a temporary file";
            out.replace(at, end - at, replacement);
            // The search goes on behind the inserted text, whose length differs from that of the
            // path it replaced.
            at += replacement.size();
        }
    }
    return out;
}

// 408 and 413 are tested first because they also lie in the 4xx range below.
ErrorCode CodeForStatus(int status) {
    if (status == 408) return ErrorCode::Io;
    if (status == 413) return ErrorCode::TooLarge;
    return status >= 400 && status < 500 ? ErrorCode::BadInput : ErrorCode::Internal;
}

void ErrorAnswer(httplib::Response& res, int status, std::string_view message) {
    ErrorAnswer(res, status, message, CodeForStatus(status));
}

void ErrorAnswer(httplib::Response& res, int status, std::string_view message, ErrorCode code) {
    res.status = status;
    nlohmann::ordered_json body = {{"message", std::string(message)}, {"code", std::string(CodeName(code))}};
    res.set_header(kErrorCodeHeader, std::string(CodeName(code)));
    // With the default error handler, dump throws on text that is not valid UTF-8, such as a file
    // name quoted in a message; `replace` puts a substitute character there, so the error can
    // still be answered.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void Router::Group::Get(std::string_view pattern, Handler handler) { Add("GET", pattern, std::move(handler)); }
void Router::Group::Post(std::string_view pattern, Handler handler) { Add("POST", pattern, std::move(handler)); }
void Router::Group::Action(std::string_view pattern, Handler handler) { Add("GET", pattern, std::move(handler), true); }
void Router::Group::Add(std::string_view method, std::string_view pattern, Handler handler, bool acts) {
    // Prefix and pattern are joined as they stand, so the pattern brings its own slash:
    // "/api/editor/v1" and "/mesh/get/:UUID" give "/api/editor/v1/mesh/get/:UUID".
    router_.Add(method, prefix_ + std::string(pattern), std::move(handler), acts);
}

// Translates the pattern segment by segment: "/mesh/get/:UUID" becomes the expression
// "/mesh/get/([^/]+)" with names {"UUID"} and weight 1. The route joins the table only at the end,
// so a pattern that fails leaves the table unchanged.
void Router::Add(std::string_view method, std::string_view pattern, Handler handler, bool acts) {
    if (pattern.empty() || pattern.front() != '/') Fail("route pattern must start with '/': {}", pattern);
    Route route;
    route.method = method;
    route.pattern = pattern;
    route.acts = acts || (method != "GET" && method != "HEAD");
    // Only the default rule for the method; Takes may replace it afterwards.
    route.body =
        method == "GET" || method == "HEAD" || method == "DELETE" || method == "OPTIONS" ? kNoBody : kModelForm;
    route.handler = std::move(handler);
    std::string regex;
    size_t pos = 1;
    // `<=` lets an empty last segment through, so "/" gives the expression "/" and "/a/" keeps its
    // closing slash, which a request must then have too.
    while (pos <= pattern.size()) {
        size_t end = pattern.find('/', pos);
        if (end == std::string_view::npos) end = pattern.size();
        std::string_view segment = pattern.substr(pos, end - pos);
        regex += "/";
        if (segment.starts_with(':')) {
            regex += "([^/]+)";
            route.names.emplace_back(segment.substr(1));
            route.weight += 1;
        } else if (segment == "*") {
            if (end != pattern.size()) Fail("route wildcard must be last: {}", pattern);
            regex += "(.*)";
            route.names.emplace_back("*");
            route.weight += 100;
        } else {
            // Escaping also keeps literal text from opening a group. Dispatch relies on this:
            // names[i] belongs to group i + 1.
            regex += EscapeRegex(segment);
        }
        pos = end + 1;
    }
    route.regex = std::regex(regex, std::regex::ECMAScript | std::regex::optimize);
    routes_.push_back(std::move(route));
}

// Tries every route and keeps the lightest match: for "/a/b", the route "/a/b" (weight 0) beats
// "/a/:x" (weight 1), whichever was added first. Between equal weights the route added first
// stays.
const Router::Route* Router::Find(const httplib::Request& req, const std::string& path, std::smatch& match,
                                  bool& otherMethod) const {
    std::string_view method = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
    const Route* best = nullptr;
    otherMethod = false;
    for (const auto& route : routes_) {
        std::smatch m;
        if (!std::regex_match(path, m, route.regex)) continue;
        if (route.method != method) {
            // May be set even though a route is found in the end, so it means something only when
            // the result is nullptr.
            otherMethod = true;
            continue;
        }
        if (best == nullptr || route.weight < best->weight) {
            best = &route;
            match = m;
        }
    }
    return best;
}

void Router::NoRoute(httplib::Response& res, bool otherMethod) {
    if (otherMethod) ErrorAnswer(res, 405, "Method Not Allowed");
    else ErrorAnswer(res, 404, "Not Found");
}

// True means that `res` already holds the 403 and the caller must stop.
bool Router::RefusedCrossSite(const Route& route, const httplib::Request& req, httplib::Response& res) const {
    if (!route.acts || FromOwnPage(req)) return false;
    log::Add("web", log::Warning, "cross-site request refused", req.method, route.pattern,
             req.get_header_value("Origin"));
    ErrorAnswer(res, 403, kCrossSiteRefused);
    return true;
}

// The pattern is compared as text with the full stored one, group prefix included. If the same
// route was added twice, the first gets the rule, which is also the one Find prefers.
void Router::Takes(std::string_view method, std::string_view pattern, BodyRule rule) {
    for (auto& route : routes_) {
        if (route.method == method && route.pattern == pattern) {
            route.body = rule;
            return;
        }
    }
    Fail("no route {} {} to take a body", method, pattern);
}

Router::Admission Router::Admit(const httplib::Request& req, httplib::Response& res) const {
    std::string path(RawPath(req));
    std::smatch match;
    bool otherMethod = false;
    const Route* route = Find(req, path, match, otherMethod);
    Admission admission;
    // Set before the checks, so each early return below is a refusal whose answer is already in
    // `res`.
    admission.refused = true;
    if (route == nullptr) {
        NoRoute(res, otherMethod);
        return admission;
    }
    if (RefusedCrossSite(*route, req, res)) return admission;
    const bool chunked = req.has_header("Transfer-Encoding");
    // Zero when the header is absent, as with a chunked body. Such a body passes the size check
    // here and is held to `bodyLimit` while it is read.
    const std::uint64_t length = req.get_header_value<std::uint64_t>("Content-Length");
    // A body of exactly the limit is accepted: under kNoBody 65536 bytes pass, and 65537 are
    // refused with "at most 64 KiB".
    if (length > route->body.limit) {
        ErrorAnswer(res, 413,
                    fmt::format("request body too large: {} bytes, this request takes at most {}", length,
                                SizeText(route->body.limit)));
        return admission;
    }
    // A request without a body needs no content type, so an empty POST passes.
    if (route->body.formOnly && (chunked || length > 0) && !IsForm(req.get_header_value("Content-Type"))) {
        ErrorAnswer(res, 415,
                    fmt::format("unsupported content type \"{}\": this request takes a multipart form",
                                req.get_header_value("Content-Type")));
        return admission;
    }
    admission.refused = false;
    admission.bodyLimit = route->body.limit;
    return admission;
}

void Router::Dispatch(const httplib::Request& req, httplib::Response& res) const {
    // Must be a named string that outlives `bestMatch`, which holds iterators into it.
    std::string path(RawPath(req));
    std::smatch bestMatch;
    bool otherMethod = false;
    const Route* best = Find(req, path, bestMatch, otherMethod);
    if (best == nullptr) return NoRoute(res, otherMethod);
    if (RefusedCrossSite(*best, req, res)) return;
    std::vector<std::pair<std::string, std::string>> params;
    for (size_t i = 0; i < best->names.size(); ++i) {
        // Group 0 is the whole path, so parameters start at group 1.
        params.emplace_back(best->names[i], Unescape(bestMatch[i + 1].str()));
    }
    Context context(req, res, std::move(params));
    // A request that brought a model (or a plate) worked on memory of its size: what it freed
    // goes back to the system, at once and again when the last such work ends, so a long
    // session does not keep the peak of its largest requests.
    std::optional<jobs::HeavyWork> heavy;
    if (RequestBytes(req) >= kLargeRequest) heavy.emplace();
    // Declared after `heavy` and so destroyed before it: memory is returned once while this
    // request still counts as heavy work, then `heavy` ends. Both stand outside the try block, so
    // this also happens after a handler that threw.
    struct ReturnMemory {
        bool large;
        ~ReturnMemory() {
            if (large) jobs::ReturnFreedMemory();
        }
    } returned{heavy.has_value()};
    // The order of the catch clauses matters: std::bad_alloc is a std::exception and would
    // otherwise get the general answer.
    try {
        best->handler(context);
    } catch (const std::bad_alloc&) {
        // What the request asked for does not fit; what it had allocated is freed by now, and
        // the next request is served as usual.
        log::Add("web", log::Error, "request failed", req.method, path, kOutOfMemory);
        ErrorAnswer(res, 500, kOutOfMemory, ErrorCode::OutOfMemory);
    } catch (const stiltwork::Error& e) {
        // Temporary files are the server's business: the answer does not name them, the log
        // keeps the whole message.
        const std::string shown = WithoutTemporaryPaths(e.what());
        // The log gets the message only when the answer hides part of it.
        if (shown != e.what()) log::Add("web", log::Notice, "request failed", req.method, path, e.what());
        ErrorAnswer(res, 500, shown, e.Code());
    } catch (const std::exception& e) {
        log::Add("web", log::Error, "request failed", req.method, path, e.what());
        ErrorAnswer(res, 500, "Internal Server Error", CodeOf(e));
    } catch (...) {
        log::Add("web", log::Error, "request failed", req.method, path);
        ErrorAnswer(res, 500, "Internal Server Error");
    }
}

// A wildcard's value is found under "*". If a pattern repeats a name, the leftmost value is
// returned.
std::string Context::Param(std::string_view name) const {
    for (const auto& [key, value] : params_) {
        if (key == name) return value;
    }
    return {};
}

std::string Context::Query(std::string_view name) const { return req.get_param_value(std::string(name).c_str()); }

void Context::JSON(const nlohmann::ordered_json& value, int status) {
    res.status = status;
    // Invalid UTF-8 in the value is replaced instead of making dump throw, which would turn a
    // finished result into a 500.
    res.set_content(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void Context::Text(std::string_view text, int status) {
    res.status = status;
    res.set_content(std::string(text), "text/plain; charset=utf-8");
}

void Context::Error(std::string_view message, int status) { ErrorAnswer(res, status, message); }

// Plain text has no field for the code, so the header alone carries it; the code is the caller's
// choice and is not derived from the status.
void Context::TextError(std::string_view text, int status, ErrorCode code) {
    Text(text, status);
    res.set_header(kErrorCodeHeader, std::string(CodeName(code)));
}

}  // namespace stiltwork::web
