#pragma once
// Decoding of request inputs: uploaded files (multipart parts), packed meshes, JSON documents and
// scalar form values. Every failure is thrown as stiltwork::Error with the text the interface
// shows, and the router answers it with status 500 {"message": text}.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "geometry/mesh.hpp"

namespace stiltwork::web {

// The whole content of the multipart part `field`.
// Errors: "reading upload as bytes: <cause>" (no such part).
std::string_view AsBytes(const httplib::Request& req, std::string_view field);

// The part `field` as a raw packed mesh, normalised (lowest corner first, sorted bottom-up).
// An empty part is an empty mesh.
geometry::Mesh AsMeshBuffer(const httplib::Request& req, std::string_view field);

// The part `field` as the model of a mesh operation (repair, health, drilling, hollowing, cups,
// packing, orientation): a raw packed mesh, normalised, and within the build volume
// (meshops::CheckBuildVolume). A mesh sent as a triangle soup (every triangle with three vertices
// of its own) is welded first, as the model readers weld an upload: these operations follow
// triangles across the corners they share, as slicing follows them by position.
geometry::Mesh AsModelMesh(const httplib::Request& req, std::string_view field);

// A mesh read from elsewhere (the object store) made and checked the same way.
geometry::Mesh& AsModel(geometry::Mesh& mesh);

// The part `field` read as an STL file (binary or ASCII). A file the reader refuses (damaged,
// non-finite corners) is an Error with the reason; one without triangles gives an empty mesh.
geometry::Mesh STLAsMesh(const httplib::Request& req, std::string_view field);

// The part `field` as a JSON document. Errors: "parsing json file error: <cause>",
// "unmarshal json file error: <cause>".
nlohmann::json AsJSONFile(const httplib::Request& req, std::string_view field);
template <class T>
void AsJSONFile(const httplib::Request& req, std::string_view field, T& target) {
    auto doc = AsJSONFile(req, field);
    try {
        target = doc.get<T>();
    } catch (const nlohmann::json::exception& e) {
        Fail("unmarshal json file error: {}", e.what());
    }
}

// A form value (a multipart field without a file name, a url-encoded body field or a query
// parameter); empty when absent.
std::string FormValue(const httplib::Request& req, std::string_view field);

// Scalar form values. An absent or empty value fails with "expected parameter is not set: "
// and the field name (Float32 adds " : " and the value) and is logged.
std::uint32_t Uint32(const httplib::Request& req, std::string_view field);  // "parsing uint32 failed: …, value: …"
int Int(const httplib::Request& req, std::string_view field);
float Float32(const httplib::Request& req, std::string_view field);
// Float32 within [lo, hi]: "threshold must be between 0 and 90 degrees, not nan".
float Float32In(const httplib::Request& req, std::string_view field, float lo, float hi, std::string_view unit);

}  // namespace stiltwork::web
