/*
 * Turns the bytes of a 3MF package into one triangle mesh, by two routes. Parse reads the package
 * into memory, checks the size its entries announce, and lets lib3mf decode it; VisitObjects then
 * copies the triangles of each mesh object. If the check or the decoding throws, or no triangle
 * comes out, ParseCustom scans the model parts as plain text instead. lib3mf calls go through
 * Check, which turns a bad result into an Error, and Handle releases what they return, so an
 * exception at any step leaks no handle.
 */
#include "io/threemf.hpp"

#include <Model/COM/NMR_DLLInterfaces.h>

#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "io/number_parse.hpp"
#include "io/zip_bytes.hpp"

namespace stiltwork::io::threemf {

namespace {

using geometry::Mesh;
using geometry::Vertex;

// Releases a lib3mf handle when the scope ends.
struct Handle {
    NMR::PLib3MFBase* p = nullptr;
    Handle() = default;
    // The source is left null, so a handle is released once however often it is moved.
    Handle(Handle&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        // The old handle goes to o, whose destructor releases it.
        std::swap(p, o.p);
        return *this;
    }
    ~Handle() {
        if (p != nullptr) NMR::lib3mf_release(p);
    }
};

// Prefers the text lib3mf keeps for the instance, copied into the returned string. Without an
// instance or a text the code itself is shown: 5 gives "lib3mf error 0x5".
std::string LastError(NMR::PLib3MFBase* instance, LIB3MFRESULT rc) {
    DWORD code = 0;
    LPCSTR message = nullptr;
    if (instance != nullptr && NMR::lib3mf_getlasterror(instance, &code, &message) == LIB3MF_OK && message != nullptr &&
        *message != '\0') {
        return message;
    }
    return fmt::format("lib3mf error {:#x}", static_cast<std::uint32_t>(rc));
}

// Pass the object the call was made on, since lib3mf keeps its error text per instance.
void Check(NMR::PLib3MFBase* instance, LIB3MFRESULT rc) {
    if (rc != LIB3MF_OK) throw Error(LastError(instance, rc));
}

// Adds the triangles of one mesh object; indices past its vertex list are skipped.
void AddMeshObject(NMR::PLib3MFBase* object, Mesh& mesh) {
    DWORD vertexCount = 0, triangleCount = 0;
    Check(object, NMR::lib3mf_meshobject_getvertexcount(object, &vertexCount));
    Check(object, NMR::lib3mf_meshobject_gettrianglecount(object, &triangleCount));
    std::vector<NMR::MODELMESHVERTEX> vertices(vertexCount);
    std::vector<NMR::MODELMESHTRIANGLE> triangles(triangleCount);
    // An empty list is not asked for, as the vector may then have no storage to point to.
    if (vertexCount > 0)
        Check(object, NMR::lib3mf_meshobject_getvertices(object, vertices.data(), vertexCount, nullptr));
    if (triangleCount > 0) {
        Check(object, NMR::lib3mf_meshobject_gettriangleindices(object, triangles.data(), triangleCount, nullptr));
    }
    auto corner = [&](DWORD i) {
        const float* p = vertices[i].m_fPosition;
        return Vertex{p[0], p[1], p[2]};
    };
    for (const auto& t : triangles) {
        const DWORD* idx = t.m_nIndices;
        // DWORD is unsigned, so one comparison per corner is enough: with 8 vertices, 0 to 7 pass.
        if (idx[0] >= vertexCount || idx[1] >= vertexCount || idx[2] >= vertexCount) continue;
        mesh.InsertTri(corner(idx[0]), corner(idx[1]), corner(idx[2]));
    }
}

// Visits every object of the package; throws Error when the visit fails.
void VisitObjects(NMR::PLib3MFBase* model, Mesh& mesh) {
    Handle objects;
    Check(model, NMR::lib3mf_model_getobjects(model, &objects.p));
    for (;;) {
        // The iterator starts before the first object, so it must be moved before the first
        // getcurrent.
        BOOL more = false;
        Check(objects.p, NMR::lib3mf_resourceiterator_movenext(objects.p, &more));
        if (!more) return;
        // Declared inside the loop so that each object is released before the next is fetched.
        Handle object;
        Check(objects.p, NMR::lib3mf_resourceiterator_getcurrent(objects.p, &object.p));
        BOOL isMesh = false;
        Check(object.p, NMR::lib3mf_object_ismeshobject(object.p, &isMesh));
        if (isMesh) AddMeshObject(object.p, mesh);
    }
}

// Decodes with lib3mf in strict mode; throws Error with lib3mf's reason when it refuses.
Handle DecodeStandard(std::string& bytes) {
    Handle model;
    Check(nullptr, NMR::lib3mf_createmodel(&model.p));
    Handle reader;
    Check(model.p, NMR::lib3mf_model_queryreader(model.p, "3mf", &reader.p));
    Check(reader.p, NMR::lib3mf_reader_setstrictmodeactive(reader.p, true));
    // lib3mf takes a non-const pointer, hence the non-const string parameter.
    Check(reader.p, NMR::lib3mf_reader_readfrombuffer(reader.p, reinterpret_cast<BYTE*>(bytes.data()), bytes.size()));
    return model;
}

// Run once the last triangle is in, also for a mesh cut short by a failed visit. The empty meshes
// returned when nothing could be read skip it.
void Finish(Mesh& mesh) {
    mesh.Finalized();
    mesh.CalcBoundaries();
}

// --- the text scan ---

// Reads name="value" at the front of text (after any spaces); false when it is not there.
bool QuotedAttribute(std::string_view& text, std::string_view name, std::string_view& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The name is tested first: on a text shorter than the name it already fails, and the second
    // substr, which would throw there, is not reached. From x="1.5" y="2" the value is 1.5 and the
    // text goes on at the space before y.
    if (text.substr(0, name.size()) != name || text.substr(name.size(), 2) != "=\"") return false;
    text.remove_prefix(name.size() + 2);
    std::size_t close = text.find('"');
    if (close == std::string_view::npos) return false;
    value = text.substr(0, close);
    text.remove_prefix(close + 1);
    return true;
}

// The attributes must come in the order of names. On a miss the values found so far stay filled
// and the rest stay empty, which ScanMesh relies on when it logs a bad vertex.
bool ThreeAttributes(std::string_view text, const char* const names[3], std::string_view values[3]) {
    for (int i = 0; i < 3; ++i) {
        if (!QuotedAttribute(text, names[i], values[i])) return false;
    }
    return true;
}

// The pieces of text between occurrences of `marker`, skipping what comes before the first.
std::vector<std::string_view> PiecesAfter(std::string_view text, std::string_view marker) {
    // With marker "<mesh>", "a<mesh>b<mesh>c" gives "b" and "c". The pieces are views, so the text
    // must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t at = text.find(marker);
    while (at != std::string_view::npos) {
        std::size_t start = at + marker.size();
        std::size_t next = text.find(marker, start);
        pieces.push_back(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
        at = next;
    }
    return pieces;
}

std::string_view Excerpt(std::string_view text) { return text.substr(0, 200); }

// One <mesh> piece. A vertex that cannot be read abandons the whole piece: its triangles would
// refer to shifted indices.
void ScanMesh(std::string_view piece, Mesh& mesh) {
    static const char* const kXYZ[3] = {"x", "y", "z"};
    static const char* const kV123[3] = {"v1", "v2", "v3"};
    std::vector<Vertex> vertices;
    // The trailing space in the marker keeps "<vertices>" from matching.
    for (std::string_view text : PiecesAfter(piece, "<vertex ")) {
        std::string_view q[3];
        bool matched = ThreeAttributes(text, kXYZ, q);
        // A value that does not parse counts as 0; the vertex is unreadable only when none of
        // its values parse. A true vertex at the origin ("0") is kept.
        double xyz[3] = {0, 0, 0};
        bool any = false;
        // The parse stands before "|| any" so that it runs for each value, even after one has
        // succeeded.
        for (int i = 0; matched && i < 3; ++i) any = TryParseFloat64(q[i], xyz[i]) || any;
        if (!matched || !any) {
            log::Add("3MF", log::Error, "Invalid vertex", q[0], q[1], q[2], Excerpt(text));
            // Nothing of this piece is in the mesh yet, as triangles are read after the vertices;
            // earlier pieces keep theirs.
            return;
        }
        vertices.push_back({float(xyz[0]), float(xyz[1]), float(xyz[2])});
    }
    for (std::string_view text : PiecesAfter(piece, "<triangle ")) {
        std::string_view q[3];
        if (!ThreeAttributes(text, kV123, q)) continue;
        long long idx[3];
        // The first bad index stops the chain, and the sign is tested before the conversion to
        // unsigned. A bad triangle is dropped alone, because that shifts no vertex index.
        bool ok = true;
        for (int i = 0; i < 3; ++i)
            ok = ok && ParseInt64(q[i], idx[i]) && idx[i] >= 0 && std::uint64_t(idx[i]) < vertices.size();
        if (ok) mesh.InsertTri(vertices[idx[0]], vertices[idx[1]], vertices[idx[2]]);
    }
}

bool IsModelPart(const std::string& name) {
    // The length test keeps prefix and suffix from overlapping and size() - 6 from wrapping below
    // zero. The shortest name that passes is "3D/.model", 9 characters.
    return name.size() >= 3 + 6 && name.compare(0, 3, "3D/") == 0 && name.compare(name.size() - 6, 6, ".model") == 0;
}

}  // namespace

Mesh ParseCustom(std::string_view package) {
    log::Add("3MF", log::Warning, "Custom 3MF decoder deployed");
    Mesh mesh = Mesh::New();
    try {
        ZipBytes zip(package);
        // One budget covers the model parts together: each read may use only what the earlier ones
        // left. Read throws past its limit, so the subtraction below cannot wrap.
        std::uint64_t budget = UnpackLimit(package.size());
        std::vector<std::string> names = zip.Names();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!IsModelPart(names[i])) continue;
            std::string text;
            try {
                text = zip.Read(i, budget);
            } catch (const Error& e) {
                std::string_view what = e.what();
                log::Add("3MF", log::Error, what.starts_with("open") ? "Cannot open file" : "Cannot read file",
                         names[i], e);
                // An unreadable part is skipped; the other parts still add their triangles.
                continue;
            }
            budget -= text.size();
            for (std::string_view piece : PiecesAfter(text, "<mesh>")) ScanMesh(piece, mesh);
        }
    } catch (const Error& e) {
        log::Add("3MF", log::Error, "Cannot read file", e);
        return Mesh::New();
    }
    Finish(mesh);
    return mesh;
}

Mesh Parse(BufferedReader& r, std::int64_t size) {
    (void)size;
    std::string bytes;
    char chunk[64 * 1024];
    while (std::size_t n = r.ReadFull(chunk, sizeof chunk)) bytes.append(chunk, n);
    // A count of 0 ends the loop both at the end of the data and on an error; only failed() tells
    // them apart. A partly read package is not decoded.
    if (r.failed()) {
        log::Add("3MF", log::Error, "Cannot read file", r.error());
        return Mesh::New();
    }

    Handle model;
    try {
        // lib3mf inflates the model files itself; a package that claims far more than its size
        // can justify is left to the text scan, which reads under a cap.
        ZipBytes zip(bytes);
        if (zip.DeclaredSize() > UnpackLimit(bytes.size()))
            Fail("package inflates past {} bytes", UnpackLimit(bytes.size()));
        model = DecodeStandard(bytes);
    } catch (const Error& e) {
        log::Add("3MF", log::Error, "Cannot 3MF using standard decoder", e);
        return ParseCustom(bytes);
    }

    Mesh mesh = Mesh::New();
    try {
        VisitObjects(model.p, mesh);
    } catch (const Error& e) {
        log::Add("3MF", log::Error, "Cannot convert to triangles buffer", e);
        // Triangles inserted before the failure are kept, and the text scan is not tried.
        Finish(mesh);
        return mesh;
    }
    if (mesh.Count() == 0) return ParseCustom(bytes);
    Finish(mesh);
    return mesh;
}

Mesh Parse(const Reader& reader) { return Parse(*reader.R, reader.FileSize); }

}  // namespace stiltwork::io::threemf
