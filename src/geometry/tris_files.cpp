// Model files written from a Tris: binary STL and 3MF.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include <Model/COM/NMR_DLLInterfaces.h>

#include "core/error.hpp"
#include "geometry/tris.hpp"

namespace stiltwork::geometry {
namespace {

// The 80-byte title area plus the little-endian triangle count at offset 80.
constexpr std::size_t StlHeader = 84;
// Twelve float32 values (normal and three corners) plus a two-byte attribute: 12 * 4 + 2.
constexpr std::size_t StlRecord = 50;

// PutRecord copies each corner as one 12-byte block and Save3MF uses the same bytes as a lookup
// key, so padding or an extra member in Vertex would corrupt both.
static_assert(sizeof(Vertex) == 12, "vertices are written as three packed float32");

// Shifting fixes the byte order to little-endian on every host, as STL requires.
void PutU32(char* out, std::uint32_t v) {
    out[0] = char(v), out[1] = char(v >> 8), out[2] = char(v >> 16), out[3] = char(v >> 24);
}

// One facet record: a zero normal, the three corners, a zero attribute.
void PutRecord(char* out, const Vertex& a, const Vertex& b, const Vertex& c) {
    std::memset(out, 0, 12);
    std::memcpy(out + 12, &a, 12);
    std::memcpy(out + 24, &b, 12);
    std::memcpy(out + 36, &c, 12);
    out[48] = out[49] = 0;
}

// Facet records go out in 64 KiB pieces so that the caller's stream sees few, large writes.
template <class Ids>
void WriteRecords(const Tris& t, std::ostream& w, const Ids& ids) {
    // 1300 * 50 = 65000 bytes, the largest round count that stays under 65536.
    constexpr std::size_t perChunk = 1300;
    std::string chunk(perChunk * StlRecord, '\0');
    std::size_t filled = 0;
    for (std::uint32_t i : ids) {
        auto [a, b, c] = t.Tri(i);
        PutRecord(chunk.data() + filled * StlRecord, a, b, c);
        // The buffer is reused without clearing, because PutRecord overwrites all 50 bytes of a
        // slot.
        if (++filled == perChunk) {
            w.write(chunk.data(), std::streamsize(filled * StlRecord));
            filled = 0;
        }
    }
    // Writes the remainder, which is zero bytes for an empty mesh or an exact multiple of 1300.
    // Stream failures stick, so the one test after the flush also covers the header and the
    // earlier chunks.
    w.write(chunk.data(), std::streamsize(filled * StlRecord));
    w.flush();
    if (!w) Fail("cannot write STL: {}", "write failed");
}

void WriteHeader(std::ostream& w, std::uint32_t count) {
    char header[StlHeader] = {};
    PutU32(header + 80, count);
    w.write(header, StlHeader);
}

// Counts 0 to n - 1 as a range, so WriteRecords can take the whole mesh or a span of ids without
// an index list being built.
struct AllTriangles {
    std::uint32_t n;
    struct Iter {
        std::uint32_t i;
        std::uint32_t operator*() const { return i; }
        Iter& operator++() { return ++i, *this; }
        bool operator!=(const Iter& o) const { return i != o.i; }
    };
    Iter begin() const { return {0}; }
    Iter end() const { return {n}; }
};

std::ofstream OpenForWriting(const std::filesystem::path& path) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) Fail("open {}: {}", path.string(), std::strerror(errno));
    return f;
}

// Releases a lib3mf handle when the scope ends.
struct Handle {
    // Filled through its address by the lib3mf calls and stays null until then, so a failed step
    // leaves nothing to release. A copy would release the same object twice.
    NMR::PLib3MFBase* p = nullptr;
    ~Handle() {
        if (p) NMR::lib3mf_release(p);
    }
};

void Check(LIB3MFRESULT rc, const char* step) {
    if (rc != LIB3MF_OK) Fail("cannot write 3MF: {} failed ({:#x})", step, unsigned(rc));
}

}  // namespace

void Tris::WriteSTL(std::ostream& w) const {
    WriteHeader(w, Count());
    WriteBinaryTriangle(w);
}

// Writes records only; the caller must already have written a header with a matching count, as
// WriteSTL does.
void Tris::WriteBinaryTriangle(std::ostream& w) const { WriteRecords(*this, w, AllTriangles{Count()}); }

// The ids are written in the given order and a repeated id gives a repeated facet, so the header
// count is the length of the list. Each id must be below Count().
void Tris::WritePartialSTL(std::ostream& w, std::span<const std::uint32_t> ids) const {
    WriteHeader(w, std::uint32_t(ids.size()));
    WriteRecords(*this, w, ids);
}

void Tris::SaveSTL(const std::filesystem::path& path) const {
    std::ofstream f = OpenForWriting(path);
    WriteSTL(f);
}

void Tris::SavePartialSTL(const std::filesystem::path& path, std::span<const std::uint32_t> ids) const {
    std::ofstream f;
    // Only the opening error gets the extra prefix; a failure while writing passes through
    // unchanged.
    try {
        f = OpenForWriting(path);
    } catch (const Error& e) {
        Fail("cannot open the file {}", e.what());
    }
    WritePartialSTL(f, ids);
}

std::string Tris::AsBinary() const {
    std::uint32_t n = Count();
    // Widening n first keeps the size out of 32-bit arithmetic. Two triangles give 84 + 100 = 184
    // bytes, with the second record at 134.
    std::string out(StlHeader + StlRecord * std::size_t(n), '\0');
    PutU32(out.data() + 80, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        auto [a, b, c] = Tri(i);
        PutRecord(out.data() + StlHeader + StlRecord * i, a, b, c);
    }
    return out;
}

// One mesh object, one build item referring to it. Equal coordinates are stored once, as 3MF
// writers do, and triangles follow the order of T.
void Tris::Save3MF(const std::filesystem::path& path) const {
    std::vector<NMR::MODELMESHVERTEX> vertices;
    std::vector<NMR::MODELMESHTRIANGLE> triangles(Count());
    // Keys are the raw coordinate bytes, so 0.0 and -0.0 remain separate vertices.
    std::unordered_map<std::string, DWORD> seen;
    // Maps an index in V to its index in the file; DWORD(-1) marks one not met yet. Vertices that
    // no triangle uses are never written.
    std::vector<DWORD> remap(V.size(), DWORD(-1));
    for (std::size_t k = 0; k < T.size(); ++k) {
        std::uint32_t id = T[k];
        if (remap[id] == DWORD(-1)) {
            std::string key(reinterpret_cast<const char*>(&V[id]), sizeof(geometry::Vertex));
            auto [it, fresh] = seen.emplace(key, DWORD(vertices.size()));
            if (fresh) vertices.push_back({{V[id].X, V[id].Y, V[id].Z}});
            remap[id] = it->second;
        }
        // k = 7 is corner 1 of triangle 2.
        triangles[k / 3].m_nIndices[k % 3] = remap[id];
    }
    // Destroyed in reverse order, so the writer, item and mesh go before the model, also when
    // Check throws midway.
    Handle model, mesh, item, writer;
    Check(NMR::lib3mf_createmodel(&model.p), "creating the model");
    Check(NMR::lib3mf_model_addmeshobject(model.p, &mesh.p), "adding the mesh");
    Check(NMR::lib3mf_meshobject_setgeometry(mesh.p, vertices.data(), DWORD(vertices.size()), triangles.data(),
                                             DWORD(triangles.size())),
          "storing the triangles");
    Check(NMR::lib3mf_model_addbuilditem(model.p, mesh.p, nullptr, &item.p), "adding the build item");
    Check(NMR::lib3mf_model_querywriter(model.p, "3mf", &writer.p), "preparing the writer");
    Check(NMR::lib3mf_writer_writetofileutf8(writer.p, path.string().c_str()), "writing the file");
}

}  // namespace stiltwork::geometry
