/*
 * Opens a model file, hands its buffered reader to the parser chosen by kind and passes on the
 * resulting mesh unless it is empty.
 */
#include "io/load_type.hpp"

#include "core/error.hpp"
#include "io/obj.hpp"
#include "io/reader.hpp"
#include "io/stl.hpp"
#include "io/threemf.hpp"

namespace stiltwork::io {

geometry::Mesh LoadType(const std::string& path, const std::string& kind) {
    Reader reader;
    try {
        reader = FileReader(path);
    } catch (const Error& e) {
        Fail("error reading file: {}", e.what());
    }
    geometry::Mesh mesh;
    if (kind == "stl") {
        stl::STL read = stl::Parse(reader);
        // The STL parser reports a refusal through Problem instead of throwing, so the reason is
        // taken before the mesh is moved out.
        if (!read.Problem.empty()) Fail("empty {} mesh structure: {}", kind, read.Problem);
        mesh = std::move(static_cast<geometry::Mesh&>(read));
    } else if (kind == "3mf") {
        mesh = threemf::Parse(reader);
    } else if (kind == "obj") {
        obj::OBJ read = obj::Parse(reader);
        mesh = std::move(static_cast<geometry::Mesh&>(read));
    }
    if (mesh.IsEmpty()) Fail("empty {} mesh structure", kind);
    return mesh;
}

}  // namespace stiltwork::io
