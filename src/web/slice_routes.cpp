#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "export/exporter.hpp"
#include "plate/configuration.hpp"
#include "plate/plate_directories.hpp"
#include "plate/profile.hpp"
#include "slicer/job/multi_material.hpp"
#include "slicer/job/preview_job.hpp"
#include "slicer/settings_check.hpp"
#include "web/answer.hpp"
#include "web/routes.hpp"
#include "web/upload.hpp"

#include <cctype>

namespace stiltwork::web {

namespace {

// Whether every "%" of the text starts a two-digit hexadecimal escape.
bool WellEscaped(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        i += 2;
    }
    return true;
}

// The last segment of the request path as the client sent it.
std::string_view RawLastSegment(const httplib::Request& req) {
    std::string_view target = req.target.empty() ? std::string_view(req.path) : std::string_view(req.target);
    target = target.substr(0, target.find('?'));
    return target.substr(target.rfind('/') + 1);
}

bool IsLayerNumber(const std::string& s) {
    if (s.empty() || s.size() > 9 || s[0] == '0') return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

// A settings part that must be a JSON object: [], null or 5 would decode to a record of zeros.
template <class T>
void AsSettingsObject(const httplib::Request& req, std::string_view field, std::string_view what, T& target) {
    nlohmann::json doc = AsJSONFile(req, field);
    if (!doc.is_object()) Fail("{} must be a JSON object, not {}", what, doc.type_name());
    try {
        target = doc.get<T>();
    } catch (const nlohmann::json::exception& e) {
        Fail("unmarshal json file error: {}", e.what());
    }
}

// The most materials one multi-material request may bring.
constexpr std::size_t kMaxMaterials = 64;

// The decoded multi-material body, its settings and meshes checked before any job starts.
slicer::job::MultiMaterial CheckedMultiMaterial(const httplib::Request& req) {
    auto request = slicer::job::DecodeMultiMaterial(req.body);
    if (request.Meshes.empty() || request.Meshes.size() > kMaxMaterials)
        Fail("buffers must hold between 1 and {} meshes, not {}", kMaxMaterials, request.Meshes.size());
    for (std::size_t i = 0; i < request.Meshes.size(); ++i) {
        slicer::CheckSliceSettings(request.Config, request.Profiles[i]);
        slicer::CheckSliceMesh(request.Meshes[i].Bounds(), request.Profiles[i]);
        slicer::CheckLayersFromPlate(request.Meshes[i].Bounds(), request.Profiles[i]);
        slicer::CheckSliceWork(request.Meshes[i]);
    }
    return request;
}

void SlicePreview(Context& c) {
    const std::string id = c.Query("id");
    if (task::IsCanceled(id)) throw Canceled();
    try {
        geometry::Mesh mesh = AsMeshBuffer(c.req, "file");
        plate::profile::Struct profile;
        AsSettingsObject(c.req, "profile", "profile", profile);
        plate::Configuration machine;
        AsSettingsObject(c.req, "machine", "machine configuration", machine);
        // Settings and coordinates out of range are refused here, before the job starts.
        slicer::CheckSliceSettings(machine, profile);
        slicer::CheckSliceMesh(mesh.Bounds(), profile);
        slicer::CheckSliceWork(mesh);
        c.JSON(slicer::job::MeshSlicePreview(id, FormValue(c.req, "printer"), machine, std::move(mesh),
                                             std::move(profile)));
    } catch (const Canceled&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(fmt::format("could not slice STL file: {}", e.what()), CodeOf(e));
    }
}

void LayerPreview(Context& c) {
    if (!WellEscaped(RawLastSegment(c.req))) return c.TextError("URL format is wrong", 500, ErrorCode::BadInput);
    const std::string layer = c.Param("layer");
    auto dir = plate::ResolveDirectory(c.Param("path"));
    // Only layer images (and the 3D picture, "3d") of plates this process sliced are served.
    if (!(IsLayerNumber(layer) || layer == "3d") || !dir) return c.Error("Not Found", 404);
    FileAnswer(c, *dir / (layer + ".png"));
}

// The plate record (plate.json) of a plate this process sliced, with the slice summary's
// estimate under "Estimate" (print time, resin volume and cost, as the print files state them):
// the editor reads the faulty layers and the summary from it.
void PlateRecord(Context& c) {
    if (!WellEscaped(RawLastSegment(c.req))) return c.TextError("URL format is wrong", 500, ErrorCode::BadInput);
    auto dir = plate::ResolveDirectory(c.Param("path"));
    if (!dir) return c.Error("Not Found", 404);
    exporter::PlateRecords records;
    try {
        exporter::LoadPlateRecords(*dir, records);
    } catch (const std::exception& e) {
        // A plate whose other records are not there (yet) answers its record as it is.
        log::Add("Editor", log::Notice, "Plate estimate unavailable", e.what());
        return FileAnswer(c, *dir / "plate.json");
    }
    nlohmann::json answer = records.Plate;
    answer["Estimate"] = exporter::ToJson(exporter::EstimatePlate(records));
    c.JSON(answer);
}

// The per-layer statistics (info.json) of a plate this process sliced, with the layer check the
// slice job made: the layer viewer shows them instead of checking every layer image itself.
void LayerStatistics(Context& c) {
    if (!WellEscaped(RawLastSegment(c.req))) return c.TextError("URL format is wrong", 500, ErrorCode::BadInput);
    auto dir = plate::ResolveDirectory(c.Param("path"));
    if (!dir) return c.Error("Not Found", 404);
    FileAnswer(c, *dir / "info.json");
}

}  // namespace

void InstallSliceRoutes(Router::Group& api) {
    api.Post("/printer/slice/preview", SlicePreview);
    api.Post("/slice/multi",
             [](Context& c) { c.JSON(slicer::job::Slice(c.Query("id"), CheckedMultiMaterial(c.req))); });
    api.Post("/slice/multi/static",
             [](Context& c) { c.JSON(slicer::job::SliceStatic(c.Query("id"), CheckedMultiMaterial(c.req))); });
    api.Get("/printer/slice/preview/:layer/:path", LayerPreview);
    api.Get("/printer/slice/record/:path", PlateRecord);
    api.Get("/printer/slice/layers/:path", LayerStatistics);
}

}  // namespace stiltwork::web
