/*
 * Judges from a request's headers whether it counts as coming from the editor's own page. A
 * present Origin settles it alone, and Sec-Fetch-Site is read in its absence.
 */
#include "web/cross_site.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace stiltwork::web {

namespace {

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string WholeHeader(const httplib::Request& req, const std::string& name) {
    auto it = req.headers.find(name);
    return it == req.headers.end() ? std::string() : it->second;
}

bool FromOwnPage(const httplib::Request& req) {
    if (req.has_header("Origin")) {
        const std::string origin = WholeHeader(req, "Origin");
        const std::string host = WholeHeader(req, "Host");
        // "null" (sandboxed frames, local files) names no site and is never the editor.
        return !host.empty() && SameText(origin, "http://" + host);
    }
    if (!req.has_header("Sec-Fetch-Site")) return true;
    const std::string site = WholeHeader(req, "Sec-Fetch-Site");
    return SameText(site, "same-origin") || SameText(site, "none");
}

}  // namespace stiltwork::web
