#pragma once
// Whether a request comes from the editor's own page. The Host check of the server stops a
// page that rebinds its name to 127.0.0.1, but any page the user visits can still send
// "simple" requests (form posts, text bodies, image GETs) to the editor's port; browsers say
// where such a request comes from, and only the editor's own page may change anything.
#include <httplib.h>

#include <string>
#include <string_view>

namespace stiltwork::web {

inline constexpr const char* kCrossSiteRefused = "cross-site request refused: only the editor's own page may do this";

// True when the request's Origin is the origin it was sent to ("http://" + its Host header);
// without an Origin, when Sec-Fetch-Site is "same-origin" or "none" (typed into the address
// bar). A request with neither header comes from no browser (a script, a test client) and
// passes: those can reach the port directly anyway.
bool FromOwnPage(const httplib::Request& req);

// The whole value of the first header of this name, or "" (the library's own accessor ends the
// value at a NUL byte, so "127.0.0.1\0.evil.example" would read as "127.0.0.1").
std::string WholeHeader(const httplib::Request& req, const std::string& name);

}  // namespace stiltwork::web
