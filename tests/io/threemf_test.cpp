/*
 * Builds small 3MF packages and checks which of two decoders reads them and what mesh results.
 * Package zips the given parts through NewStorage and returns the bytes, which ParseBytes feeds to
 * threemf::Parse from memory. With relationships present the standard decoder does the work;
 * without them a text scan of the model parts takes over. The log is the only witness of which
 * path ran, so those tests clear it before parsing.
 */
#include "io/threemf.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "io/load_type.hpp"
#include "io/storage.hpp"
#include "support/paths.hpp"

namespace stiltwork::io {
namespace {

using namespace stiltwork::testing;

const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/></Types>)";
const char* kRels =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>)";

// The unit cube with one corner at the origin, placed 100 mm along X by its build item.
std::string CubeModel() {
    std::string v;
    // The bits of i are the coordinates: bit 0 is x, bit 1 is y, bit 2 is z, so vertex 5 (binary
    // 101) sits at (1, 0, 1).
    for (int i = 0; i < 8; ++i)
        v += fmt::format(R"(<vertex x="{}" y="{}" z="{}"/>)", i & 1, (i >> 1) & 1, (i >> 2) & 1);
    // Two triangles per face, wound counter-clockwise seen from outside; {0, 2, 3} on the z = 0
    // face has its normal pointing down.
    int tris[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                       {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    std::string t;
    for (auto& f : tris) t += fmt::format(R"(<triangle v1="{}" v2="{}" v3="{}"/>)", f[0], f[1], f[2]);
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<model unit="millimeter" xml:lang="en-US" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">
<resources><object id="1" type="model"><mesh><vertices>)" +
           v + "</vertices><triangles>" + t + R"(</triangles></mesh></object></resources>
<build><item objectid="1" transform="1 0 0 0 1 0 0 0 1 100 0 0"/></build></model>)";
}

// Entries keep the order given. The storage must be closed before the file is read, since the
// archive is complete only then; a second call with the same directory would reuse the name
// model.3mf.
std::string Package(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
    auto storage = NewStorage((dir / "model.3mf").string());
    for (const auto& [name, content] : entries) storage->AddStringFile(name, content);
    storage->Close();
    return ReadFile(dir / "model.3mf");
}

geometry::Mesh ParseBytes(const std::string& bytes) {
    BufferedReader r(MemorySource(bytes));
    return threemf::Parse(r, std::int64_t(bytes.size()));
}

TEST(ThreeMF, StandardDecoderTakesObjectsUntransformed) {
    TempDir dir;
    log::ResetForTests();
    auto mesh = ParseBytes(Package(
        dir, {{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRels}, {"3D/3dmodel.model", CubeModel()}}));
    EXPECT_EQ(log::Display().find("Custom 3MF decoder deployed"), std::string::npos) << log::Display();
    EXPECT_EQ(mesh.Count(), 12u);
    EXPECT_EQ(mesh.VertexCount(), 8u);
    // The build item moves the cube to X 100..101, yet the bounds stay 0..1: the object's own
    // coordinates are used and the transform is left out. The arguments are minimum and maximum
    // pairs for X, Y and Z.
    EXPECT_EQ(mesh.Bounds(), geometry::Boundaries(0, 1, 0, 1, 0, 1));
    EXPECT_FALSE(mesh.Sort.has_value());
}

TEST(ThreeMF, RefusedPackagesFallBackToTheTextScan) {
    TempDir dir;
    // No relationships: lib3mf finds no model and refuses the package.
    std::string extra =
        "<model><resources><object id=\"2\"><mesh><vertices>"
        "<vertex x=\"5\" y=\"5\" z=\"5\"/><vertex x='6' y='5' z='5'/><vertex x=\"6\" y=\"6\" z=\"5\"/>"
        "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>"
        "<object id=\"3\"><mesh><vertices><vertex x=\"7\" y=\"7\" z=\"7\"/><vertex x=\"8\" y=\"7\" z=\"7\"/>"
        "<vertex x=\"8\" y=\"8\" z=\"junk\" p=\"1\"/></vertices><triangles>"
        "<triangle v1=\"0\" v2=\"1\" v3=\"2\" pid=\"4\"/><triangle v1=\"0\" v2=\"1\" v3=\"3\"/></triangles></mesh>"
        "</object></resources></model>";
    log::ResetForTests();
    // Only the parts under "3D/" may contribute. The copies of the cube under "Metadata/" and
    // lower-case "3d/" would each add 12 facets if they were read, giving 25 or 37 instead of 13.
    auto mesh = ParseBytes(Package(dir, {{"[Content_Types].xml", kContentTypes},
                                         {"3D/3dmodel.model", CubeModel()},
                                         {"3D/extra.model", extra},
                                         {"Metadata/ignored.model", CubeModel()},
                                         {"3d/lower.model", CubeModel()}}));
    std::string logged = log::Display();
    EXPECT_NE(logged.find("Cannot 3MF using standard decoder"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Custom 3MF decoder deployed"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Invalid vertex"), std::string::npos) << logged;
    // The cube (with its corner at the origin) and the third mesh's one in-range triangle; the
    // mesh with a single-quoted vertex is abandoned whole.
    EXPECT_EQ(mesh.Count(), 13u);
    // 8 cube corners plus the 3 of object 3. Its second triangle names vertex 3, past the last
    // index 2, and is dropped without taking the first one along.
    EXPECT_EQ(mesh.VertexCount(), 11u);
    // The 8 on Y comes only from the vertex whose z is "junk", so that vertex is kept despite the
    // unreadable number, with a Z somewhere within 0..7.
    EXPECT_EQ(mesh.Bounds(), geometry::Boundaries(0, 8, 0, 8, 0, 7));
}

TEST(ThreeMF, NothingReadableIsAnEmptyMesh) {
    TempDir dir;
    WriteFile(dir / "junk.3mf", "PK but not really a zip");
    // Parsing itself does not throw on unreadable bytes, it returns an empty mesh; LoadType is the
    // layer that turns the empty result into an Error, as checked next.
    EXPECT_TRUE(ParseBytes(ReadFile(dir / "junk.3mf")).IsEmpty());
    try {
        LoadType((dir / "junk.3mf").string(), "3mf");
        FAIL() << "an unreadable package must fail";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "empty 3mf mesh structure");
    }
}

}  // namespace
}  // namespace stiltwork::io
