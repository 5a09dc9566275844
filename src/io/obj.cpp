#include "io/obj.hpp"

#include <string>
#include <vector>

#include "core/log.hpp"
#include "io/number_parse.hpp"

namespace stiltwork::io::obj {

namespace {

using geometry::Vertex;

// The vertex a face corner names ("7", "7/1", "7//3", "7/1/3"; "-1" is the latest vertex read),
// or false when it names none of the vertices read so far.
bool CornerVertex(std::string_view field, const std::vector<Vertex>& vertices, Vertex& out) {
    std::string_view number = field.substr(0, field.find('/'));
    long long index = 0;
    if (!ParseInt64(number, index) || index == 0) return false;
    const long long count = static_cast<long long>(vertices.size());
    if (index < 0) index += count + 1;  // relative to the end of the list
    if (index < 1 || index > count) return false;
    out = vertices[std::size_t(index - 1)];
    return true;
}

}  // namespace

OBJ Parse(BufferedReader& r, std::int64_t size, std::string_view file) {
    OBJ mesh;
    mesh.File = std::string(file);
    mesh.FileSize = size;
    log::Add("OBJ", log::Notice, "Start Reading ASCII OBJ File");
    mesh.Sort.emplace();
    std::vector<Vertex> vertices;
    std::string line;
    std::vector<std::string_view> fields;
    std::vector<Vertex> corners;
    while (r.ReadLine(line)) {
        SplitFields(line, fields);
        if (fields.size() < 4) continue;  // too short for a vertex or a face
        if (fields[0] == "v") {
            Vertex v{ParseFloat32(fields[1]), ParseFloat32(fields[2]), ParseFloat32(fields[3])};
            mesh.Update(v);
            vertices.push_back(v);
        } else if (fields[0] == "f") {
            // Polygons are fanned from their first corner, so quads and n-gons keep their whole
            // surface; a face naming a vertex that does not exist is skipped whole.
            corners.clear();
            bool usable = true;
            for (size_t i = 1; i < fields.size() && usable; ++i) {
                Vertex v;
                usable = CornerVertex(fields[i], vertices, v);
                corners.push_back(v);
            }
            if (!usable) continue;
            for (size_t i = 2; i < corners.size(); ++i) mesh.InsertTri(corners[0], corners[i - 1], corners[i]);
        }
    }
    mesh.Finalized();
    return mesh;
}

OBJ Parse(const Reader& reader) {
    OBJ mesh = Parse(*reader.R, reader.FileSize, reader.File);
    mesh.DFile = reader.DFile;
    return mesh;
}

}  // namespace stiltwork::io::obj
