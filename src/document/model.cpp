/*
 * Converts one model between its JSON form and the typed settings of its steps. Reading goes field
 * by field and stops at the first bad one; errors raised by the matrix, hollow and support code
 * are caught and thrown again as BadInput with the model's key in front. For most steps, the
 * presence of an optional value is what switches the step on. Writing emits null for a step that
 * is off, which reading takes as absent, so the output can be read back.
 */
#include "document/model.hpp"

#include <cmath>

namespace stiltwork::document {

namespace {

constexpr std::size_t kMaxHoles = 1000;

// The field is required here. For an optional one the caller tests Present first, so that a
// missing or null value keeps its default.
float Number(const nlohmann::json& j, const char* key, const std::string& what) {
    if (!j.contains(key) || !j[key].is_number()) throw BadInput(fmt::format("{}: needs a number \"{}\"", what, key));
    double v = j[key].get<double>();
    if (!std::isfinite(v)) throw BadInput(fmt::format("{}: \"{}\" is not a finite number", what, key));
    return float(v);
}

// Both the JSON library's exceptions and this program's Error can come out of a decoder, and
// either becomes a BadInput that says which part was being read.
template <class T>
T Decoded(const nlohmann::json& j, const std::string& what) {
    try {
        return j.get<T>();
    } catch (const nlohmann::json::exception& e) {
        throw BadInput(fmt::format("{}: {}", what, e.what()));
    } catch (const Error& e) {
        throw BadInput(fmt::format("{}: {}", what, e.what()));
    }
}

bool Present(const nlohmann::json& j, const char* key) { return j.contains(key) && !j[key].is_null(); }

}  // namespace

geometry::Matrix MatrixFromColumns(const nlohmann::json& j) {
    if (!j.is_array() || j.size() != 16) throw BadInput("matrix must be a list of 16 numbers");
    float m[16];
    for (int i = 0; i < 16; ++i) {
        if (!j[i].is_number() || !std::isfinite(j[i].get<double>()))
            throw BadInput("matrix must be a list of 16 numbers");
        m[i] = j[i].get<float>();
    }
    // Each group of four takes every fourth input, turning columns into rows. A translation, which
    // the client sends at indexes 12, 13 and 14, lands in X03, X13 and X23; ColumnsOf does the
    // reverse.
    return {m[0], m[4], m[8], m[12], m[1], m[5], m[9], m[13], m[2], m[6], m[10], m[14], m[3], m[7], m[11], m[15]};
}

nlohmann::json ColumnsOf(const geometry::Matrix& m) {
    return {m.X00, m.X10, m.X20, m.X30, m.X01, m.X11, m.X21, m.X31,
            m.X02, m.X12, m.X22, m.X32, m.X03, m.X13, m.X23, m.X33};
}

Model ModelFromJSON(const nlohmann::json& j) {
    if (!j.is_object()) throw BadInput("a model must be a JSON object");
    Model m;
    if (!j.contains("key") || !j["key"].is_string() || j["key"].get<std::string>().empty())
        throw BadInput("a model needs a \"key\"");
    m.key = j["key"];
    // The prefix for all later messages, so a model with key "o1" reports as "model o1: ...". The
    // key has to be read before anything else for this.
    const std::string what = "model " + m.key;
    if (!j.contains("object") || !j["object"].is_string() || j["object"].get<std::string>().empty())
        throw BadInput(what + ": needs an \"object\"");
    m.object = j["object"];
    if (Present(j, "matrix")) {
        try {
            m.matrix = MatrixFromColumns(j["matrix"]);
        } catch (const BadInput& e) {
            throw BadInput(what + ": " + e.what());
        }
    }
    if (Present(j, "repair")) {
        const auto& r = j["repair"];
        if (!r.is_object()) throw BadInput(what + ": repair must be null or an object");
        // An empty repair object still turns the step on, with holeEdges at 0; only null or an
        // absent key leaves it off.
        RepairSettings s;
        if (Present(r, "hole_edges")) {
            float edges = Number(r, "hole_edges", what + " repair");
            // The range test must come before the cast, since converting a negative or too large
            // float to an unsigned integer is undefined. Fractions are cut off: 2.7 becomes 2.
            if (edges < 0 || edges > 1e6f) throw BadInput(what + ": hole_edges must be from 0 to 1000000");
            s.holeEdges = std::uint32_t(edges);
        }
        m.repair = s;
    }
    if (Present(j, "orient")) {
        const auto& o = j["orient"];
        if (!o.is_object()) throw BadInput(what + ": orient must be null or an object");
        // Without a volume all three limits stay 0, so the step is on but unrestricted.
        OrientSettings s;
        if (Present(o, "volume")) {
            const auto& v = o["volume"];
            if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
                throw BadInput(what + ": orient volume must be [width, depth, height]");
            s = {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
            if (!(s.width_mm >= 0 && s.depth_mm >= 0 && s.height_mm >= 0))
                throw BadInput(what + ": orient volume must not be negative");
        }
        m.orient = s;
    }
    if (Present(j, "scale")) {
        m.scale = Number(j, "scale", what);
        // The test runs on the value already narrowed to float, so a tiny number such as 1e-60,
        // which becomes 0, is refused too.
        if (!(m.scale > 0 && m.scale <= 1000)) throw BadInput(what + ": scale must be above 0 and at most 1000");
    }
    if (Present(j, "hollow")) {
        const auto& h = j["hollow"];
        if (!h.is_object()) throw BadInput(what + ": hollow must be null or an object");
        meshops::HollowSettings s;
        // Thickness has no default here: a hollow object without it is refused, whereas precision
        // may be left out.
        s.thicknessMM = Number(h, "thickness_mm", what + " hollow");
        if (Present(h, "precision")) s.precision = std::uint32_t(Number(h, "precision", what + " hollow"));
        s.infill = h.value("infill", false);
        try {
            meshops::CheckHollowSettings(s);
        } catch (const Error& e) {
            throw BadInput(what + ": " + e.what());
        }
        m.hollow = s;
    }
    if (Present(j, "holes")) {
        const auto& holes = j["holes"];
        if (!holes.is_array()) throw BadInput(what + ": holes must be a list");
        // Checked before the loop, so an oversized list is refused before any of its holes is
        // decoded.
        if (holes.size() > kMaxHoles) throw BadInput(fmt::format("{}: at most {} holes", what, kMaxHoles));
        for (const auto& h : holes) {
            if (!h.is_object()) throw BadInput(what + ": a hole must be an object");
            const std::string hw = what + " hole";
            m.holes.push_back({Number(h, "radius", hw),
                               {Number(h, "start_x", hw), Number(h, "start_y", hw), Number(h, "start_z", hw)},
                               {Number(h, "end_x", hw), Number(h, "end_y", hw), Number(h, "end_z", hw)}});
        }
    }
    if (Present(j, "supports")) {
        const auto& s = j["supports"];
        if (!s.is_object()) throw BadInput(what + ": supports must be null or an object");
        SupportSettings settings;
        if (Present(s, "config")) {
            if (!s["config"].is_object()) throw BadInput(what + ": the support config must be an object");
            settings.configJSON = s["config"];
        }
        // Without a config this decodes the empty object that configJSON starts as, so defaults
        // and sent settings pass through the same decoding and validation.
        settings.config = Decoded<supports::SupportCfg>(settings.configJSON, what + " support config");
        try {
            settings.config.Validate();
        } catch (const Error& e) {
            throw BadInput(what + ": " + e.what());
        }
        // Null or absent points leave the optional empty, which means automatic placement. An
        // empty list is different: it sets the optional to a list with no points.
        if (Present(s, "points")) {
            settings.pointsJSON = s["points"];
            settings.points = Decoded<std::vector<supports::SupportPoint>>(s["points"], what + " support points");
        }
        m.supports = std::move(settings);
    }
    // Any value other than true, even a number or a string, counts as false and raises no error.
    m.baseplate = Present(j, "baseplate") && j["baseplate"].is_boolean() && j["baseplate"].get<bool>();
    return m;
}

nlohmann::ordered_json ToJSON(const Model& m) {
    nlohmann::ordered_json j;
    j["key"] = m.key;
    j["object"] = m.object;
    j["matrix"] = ColumnsOf(m.matrix);
    // A default-constructed ordered_json is null, the form in which ModelFromJSON reads a step as
    // switched off.
    j["repair"] = m.repair ? nlohmann::ordered_json{{"hole_edges", m.repair->holeEdges}} : nlohmann::ordered_json();
    j["orient"] =
        m.orient ? nlohmann::ordered_json{{"volume", {m.orient->width_mm, m.orient->depth_mm, m.orient->height_mm}}}
                 : nlohmann::ordered_json();
    j["scale"] = m.scale;
    j["hollow"] = m.hollow ? nlohmann::ordered_json{{"thickness_mm", m.hollow->thicknessMM},
                                                    {"precision", m.hollow->precision},
                                                    {"infill", m.hollow->infill}}
                           : nlohmann::ordered_json();
    nlohmann::ordered_json holes = nlohmann::ordered_json::array();
    for (const auto& h : m.holes)
        holes.push_back({{"radius", h.radius},
                         {"start_x", h.start.X},
                         {"start_y", h.start.Y},
                         {"start_z", h.start.Z},
                         {"end_x", h.end.X},
                         {"end_y", h.end.Y},
                         {"end_z", h.end.Z}});
    j["holes"] = std::move(holes);
    // The support config goes out as the client sent it, not rebuilt from the decoded struct.
    // Points are null when they are to be placed automatically, so that choice survives being read
    // back.
    if (m.supports)
        j["supports"] = {{"config", m.supports->configJSON},
                         {"points", m.supports->points ? m.supports->pointsJSON : nlohmann::json()}};
    else j["supports"] = nullptr;
    j["baseplate"] = m.baseplate;
    return j;
}

}  // namespace stiltwork::document
