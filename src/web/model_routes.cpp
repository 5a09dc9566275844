#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "core/log.hpp"
#include "io/obj.hpp"
#include "io/reader.hpp"
#include "io/stl.hpp"
#include "io/threemf.hpp"
#include "meshops/health.hpp"
#include "objects/store.hpp"
#include "web/answer.hpp"
#include "web/mesh_preview.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// An STL that holds no triangles on purpose: a binary file of header and a zero count, or an
// ASCII file (all bytes below 0x80 after "solid") without facets.
bool IsEmptySTL(std::string_view bytes) {
    if (bytes.size() == 84 && bytes.substr(80) == std::string_view("\0\0\0\0", 4)) return true;
    return bytes.starts_with("solid") &&
           std::all_of(bytes.begin(), bytes.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// The name the client gave the uploaded file, and its extension in lower case.
std::pair<std::string, std::string> UploadName(const httplib::Request& req) {
    auto it = req.files.find("file");
    std::string name = it == req.files.end() ? std::string() : it->second.filename;
    // Only the last part: a client may send a path, and answers name the file as its owner knows it.
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    std::string ext = std::filesystem::path(name).extension().string();
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return {name, ext};
}

// The uploaded model of /parse/mesh (STL, OBJ or 3MF by the file's name) and /parse/stl (STL),
// read as the job of the query's task "id". A file the reader cannot use (truncated, not a model
// of its kind) is refused with what is wrong in its owner's words, instead of being stored as a
// model without triangles; the log keeps the reader's details.
geometry::Mesh ReadUploadedModel(Context& c, jobs::Progress& work, bool anyKind) {
    log::Add("STL", log::Notice, "Processing file started");
    work.Set(0.1);
    const std::string_view bytes = AsBytes(c.req, "file");
    auto [name, ext] = UploadName(c.req);
    const std::string shown = name.empty() ? std::string("the file") : name;
    geometry::Mesh mesh;
    if (anyKind && ext == ".obj") {
        io::Reader reader = io::BytesReader(bytes, name);
        io::obj::OBJ obj = io::obj::Parse(*reader.R, std::int64_t(bytes.size()), name);
        mesh = std::move(static_cast<geometry::Mesh&>(obj));
        if (mesh.Count() == 0) {
            log::Add("OBJ", log::Error, "No faces read", name, bytes.size(), "bytes");
            Fail(
                "cannot open {}: the file holds no faces an OBJ model is made of (\"v\" lines for corners and \"f\" "
                "lines for faces)",
                shown);
        }
    } else if (anyKind && ext == ".3mf") {
        io::Reader reader = io::BytesReader(bytes, name);
        mesh = io::threemf::Parse(*reader.R, std::int64_t(bytes.size()));
        if (mesh.Count() == 0) {
            Fail(
                "cannot open {}: the file is not a 3MF model Stiltwork can read (a 3MF file is a zip package with "
                "a 3D model inside)",
                shown);
        }
    } else {
        io::Reader reader = io::BytesReader(bytes, name);
        io::stl::STL stl = io::stl::Parse(*reader.R, static_cast<std::int64_t>(bytes.size()), name);
        // A file the reader refused is refused whatever it looks like: an empty model is only a
        // file that says it has no triangles.
        if (stl.Count() == 0 && (!stl.Problem.empty() || !IsEmptySTL(bytes))) {
            Fail("cannot open {}: {}", shown,
                 stl.Problem.empty() ? std::string("the file is not an STL model Stiltwork can read") : stl.Problem);
        }
        mesh = std::move(static_cast<geometry::Mesh&>(stl));
    }
    work.Check();
    work.Set(0.6);
    return mesh;
}

void StoreUploadedModel(Context& c, jobs::Progress& work) {
    const std::string id = c.Query("id");
    geometry::Mesh mesh = ReadUploadedModel(c, work, true);
    objects::Object record;
    try {
        record = objects::FromJSON(AsJSONFile(c.req, "Object"));
    } catch (const Error&) {
        // Without a record part the model is stored under a fresh UUID.
    }
    record = objects::Objects().Add(std::move(record), &mesh.AsTris());
    // What repair would change, counted on the mesh as stored: the interface shows it next to
    // the model.
    nlohmann::ordered_json answer = objects::ToJSON(record);
    answer["Health"] = meshops::ToJSON(meshops::CheckHealth(mesh));
    StartMeshPreview(std::move(mesh), id);
    c.JSON(answer);
}

void ParseMesh(Context& c) {
    RunJob(c, "open", [&](jobs::Progress& work) { StoreUploadedModel(c, work); });
}

void ParseSTL(Context& c) {
    RunJob(c, "open", [&](jobs::Progress& work) {
        geometry::Mesh mesh = ReadUploadedModel(c, work, false);
        log::Add("STL", log::Notice, "Returning mesh");
        StartMeshPreview(mesh, c.Query("id"));
        MeshAnswer(c, std::move(mesh.AsTris()).RawReader());
    });
}

void Echo(Context& c) {
    geometry::Mesh mesh = AsMeshBuffer(c.req, "input");
    MeshAnswer(c, std::move(mesh.AsTris()).RawReader());
}

// Welds a mesh whose triangles each carry three vertices of their own: the same triangles in
// the same order and corner order, over the distinct vertices in order of first use.
void Weld(Context& c, jobs::Progress& work) {
    geometry::Mesh mesh = AsMeshBuffer(c.req, "input");
    work.Set(0.2);
    geometry::Tris welded;
    welded.Allocate(mesh.Count());
    for (std::uint32_t i = 0; i < mesh.Count(); ++i) {
        auto [p1, p2, p3] = mesh.Tri(i);
        welded.T[3 * i] = welded.AddVertex(p1);
        welded.T[3 * i + 1] = welded.AddVertex(p2);
        welded.T[3 * i + 2] = welded.AddVertex(p3);
    }
    welded.QuickFinalize();
    work.Set(0.9);
    MeshAnswer(c, std::move(welded).RawReader());
}

void IndexedBuffer(Context& c) {
    RunJob(c, "weld", [&](jobs::Progress& work) { Weld(c, work); });
}

// Only STL files can be read from a local path: the path comes from the request, and nothing
// else on the machine is this route's business.
void ServeSTL(Context& c) {
    std::filesystem::path path = c.Param("file");
    std::string ext = path.extension().string();
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::error_code ec;
    if (ext != ".stl" || !std::filesystem::is_regular_file(path, ec)) {
        Fail("error opening file for reader: {} is not an STL file", path.string());
    }
    io::Reader reader = io::FileReader(path.string());
    io::stl::STL stl = io::stl::Parse(reader);
    if (!stl.Problem.empty()) Fail("cannot open {}: {}", path.filename().string(), stl.Problem);
    stl.SortByZ();
    MeshAnswer(c, std::move(static_cast<geometry::Tris&>(stl)).RawReader());
}

}  // namespace

void InstallModelRoutes(Router::Group& api) {
    api.Post("/parse/mesh", ParseMesh);
    api.Post("/parse/stl", ParseSTL);
    api.Post("/echo", Echo);
    api.Post("/indexedbuffer", IndexedBuffer);
    api.Post("/serve/stl/:file", ServeSTL);
}

}  // namespace stiltwork::web
