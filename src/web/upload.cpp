#include "web/upload.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/log.hpp"
#include "core/nesting.hpp"
#include "io/reader.hpp"
#include "io/stl.hpp"
#include "meshops/build_volume.hpp"

namespace stiltwork::web {

namespace {

// Several parts may share one field name. With withFile set, a part that has a file name wins even
// over an earlier one without. The pointer aims into req.files and must not outlive the request;
// null means the field is absent.
const httplib::MultipartFormData* FindPart(const httplib::Request& req, std::string_view field, bool withFile) {
    auto range = req.files.equal_range(std::string(field));
    for (auto it = range.first; it != range.second; ++it) {
        if (!withFile || !it->second.filename.empty()) return &it->second;
    }
    // Parts sent without a file name count as files too: the interface's own blobs always have
    // one, other clients may not.
    if (withFile && range.first != range.second) return &range.first->second;
    return nullptr;
}

// Logs first because Fail throws. The suffix goes only into the thrown text, not into the log.
[[noreturn]] void NotSet(std::string_view field, std::string_view suffix = {}) {
    log::Add("web", log::Error, "expected parameter is not set", field);
    Fail("expected parameter is not set: {}{}", field, suffix);
}

// The parser's own texts: `parsing "abc": invalid syntax`, `parsing "9e99": value out of range`.
std::string SyntaxError(std::string_view value) { return fmt::format("parsing \"{}\": invalid syntax", value); }
std::string RangeError(std::string_view value) { return fmt::format("parsing \"{}\": value out of range", value); }

// Parses a whole decimal integer within [lo, hi]; returns an error text or "".
template <class T>
std::string ParseInteger(std::string_view value, T& out, bool allowSign) {
    // The sign is cut from this copy only; value stays whole for the error texts.
    std::string_view digits = value;
    bool negative = false;
    if (allowSign && !digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // Refuses blanks, a lone sign and a second sign: "+-5" leaves "-5" here, which is not all
    // digits. Without allowSign even "+5" fails.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return SyntaxError(value);
    // Built by appending: GCC 12 reports a false -Wrestrict overlap for "literal" + string&&.
    std::string text;
    // std::from_chars reads a minus but no plus, so "+7" is parsed as "7". The minus is put back
    // before parsing, not applied afterwards, so that the lowest int, -2147483648, still fits.
    if (negative) text.push_back('-');
    text.append(digits);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec == std::errc::result_out_of_range) return RangeError(value);
    if (ec != std::errc() || end != text.data() + text.size()) return SyntaxError(value);
    return {};
}

}  // namespace

// Returns a view into the request, not a copy, so req has to outlive the result.
std::string_view AsBytes(const httplib::Request& req, std::string_view field) {
    if (!req.is_multipart_form_data()) Fail("reading upload as bytes: request Content-Type isn't multipart/form-data");
    const auto* part = FindPart(req, field, true);
    if (part == nullptr) Fail("reading upload as bytes: no such file");
    return part->content;
}

geometry::Mesh AsMeshBuffer(const httplib::Request& req, std::string_view field) {
    std::string_view bytes = AsBytes(req, field);
    // A part without content never reaches ParseMesh.
    if (bytes.empty()) return geometry::Mesh::New();
    return geometry::ParseMesh(bytes);
}

namespace {

// A triangle soup (no vertex used by two triangles: every triangle sent with three vertices of
// its own) is welded the way the model readers weld (Tris::ReImport: corners within the 1e-5 mm
// quantum share one vertex). A mesh that is already indexed is left as its sender indexed it, so
// vertices it keeps apart on purpose (a lattice touching its wall) stay apart. The triangles,
// their order and their corner order are kept.
void WeldSoup(geometry::Tris& mesh) {
    if (mesh.T.empty()) return;
    std::vector<std::uint8_t> used(mesh.V.size(), 0);
    for (std::uint32_t id : mesh.T)
        if (used[id]++ != 0) return;
    geometry::Tris welded;
    welded.ReImport(mesh);
    mesh = std::move(welded);
}

}  // namespace

geometry::Mesh& AsModel(geometry::Mesh& mesh) {
    WeldSoup(mesh.AsTris());
    mesh.CalcBoundaries();
    meshops::CheckBuildVolume(mesh.Bounds());
    return mesh;
}

geometry::Mesh AsModelMesh(const httplib::Request& req, std::string_view field) {
    geometry::Mesh mesh = AsMeshBuffer(req, field);
    AsModel(mesh);
    return mesh;
}

geometry::Mesh STLAsMesh(const httplib::Request& req, std::string_view field) {
    std::string_view bytes = AsBytes(req, field);
    io::Reader reader = io::BytesReader(bytes);
    io::stl::STL stl = io::stl::Parse(*reader.R, static_cast<std::int64_t>(bytes.size()));
    if (!stl.Problem.empty()) Fail("cannot read the STL model: {}", stl.Problem);
    return std::move(static_cast<geometry::Mesh&>(stl));
}

nlohmann::json AsJSONFile(const httplib::Request& req, std::string_view field) {
    std::string_view bytes;
    try {
        // The first try covers only fetching the part, so a missing one reads "parsing json file
        // error: reading upload as bytes: no such file", while a malformed document gets the
        // "unmarshal" prefix below.
        bytes = AsBytes(req, field);
    } catch (const Error& e) {
        Fail("parsing json file error: {}", e.what());
    }
    try {
        // Must run before the parse, so that a document nested too deeply is refused before the
        // parser descends into it.
        core::CheckJSONNesting(bytes);
        return nlohmann::json::parse(bytes);
    } catch (const std::exception& e) {
        Fail("unmarshal json file error: {}", e.what());
    }
}

std::string FormValue(const httplib::Request& req, std::string_view field) {
    auto range = req.files.equal_range(std::string(field));
    for (auto it = range.first; it != range.second; ++it) {
        // A part with a file name is no scalar and is passed over. A field sent empty returns ""
        // at once, without a look at the query parameters.
        if (it->second.filename.empty()) return it->second.content;
    }
    return req.get_param_value(std::string(field).c_str());
}

std::uint32_t Uint32(const httplib::Request& req, std::string_view field) {
    std::string value = FormValue(req, field);
    if (value.empty()) NotSet(field);
    std::uint32_t out = 0;
    if (auto err = ParseInteger(value, out, false); !err.empty()) {
        Fail("parsing uint32 failed: {}, value: {}", err, value);
    }
    return out;
}

int Int(const httplib::Request& req, std::string_view field) {
    std::string value = FormValue(req, field);
    if (value.empty()) NotSet(field);
    std::int32_t out = 0;
    // Thrown without a prefix, unlike in Uint32: "abc" gives just the parser's text.
    if (auto err = ParseInteger(value, out, true); !err.empty()) throw Error(err);
    return out;
}

float Float32(const httplib::Request& req, std::string_view field) {
    std::string value = FormValue(req, field);
    if (value.empty()) NotSet(field, " : " + value);
    std::string_view text = value;
    // std::from_chars takes no leading plus, so one is dropped; "++5" still fails.
    if (text.starts_with('+')) text.remove_prefix(1);
    float out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec == std::errc::result_out_of_range) throw Error(RangeError(value));
    if (ec != std::errc() || end != text.data() + text.size() || text.starts_with('+')) throw Error(SyntaxError(value));
    return out;
}

namespace {
// The value is written in its own type: a float32 of 1e30 reads "1e+30".
template <class T>
void InRange(std::string_view field, T value, T lo, T hi, std::string_view unit) {
    if (value >= lo && value <= hi) return;
    Fail("{} must be between {} and {}{}{}, not {}", field, lo, hi, unit.empty() ? "" : " ", unit, value);
}
}  // namespace

float Float32In(const httplib::Request& req, std::string_view field, float lo, float hi, std::string_view unit) {
    const float v = Float32(req, field);
    InRange(field, v, lo, hi, unit);
    return v;
}

}  // namespace stiltwork::web
