// Print-file export and plate package download through the real process: a small box sliced
// for a stand-in printer, converted through the route and read back by the print-file library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "api/slice_requests.hpp"
#include "api/slice_standin.hpp"
#include "printfile/registry.hpp"
#include "slicer/slice_support.hpp"
#include "support/paths.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;

class ExportRoutes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        host_ = new StandinHost();
        server_ = new ServerProcess();
        server_->Start();
        slicer::testmesh::Builder b;
        b.Box({0, 0, 0}, {5, 4, 2});
        SliceTestPlate(*server_->Client(), b.Done(), host_->Host(), "box", dir_, layers_);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete host_;
    }

    // The format is the last segment of the route and the plate directory travels as a form field.
    // The result is false when no response came back.
    static httplib::Result Convert(const std::string& format, const std::string& path) {
        httplib::MultipartFormDataItems form{{"path", path, "", ""}};
        return server_->Client()->Post("/api/editor/v1/printer/slice/convert/" + format, form);
    }

    // Static because the test framework builds a new fixture object for each test, while the
    // server and its plate must last for the suite.
    static StandinHost* host_;
    static ServerProcess* server_;
    static std::string dir_;
    static int layers_;
};
StandinHost* ExportRoutes::host_ = nullptr;
ServerProcess* ExportRoutes::server_ = nullptr;
std::string ExportRoutes::dir_;
int ExportRoutes::layers_ = 0;

TEST_F(ExportRoutes, ConvertedFileReadsBackWithThePlateLayers) {
    ASSERT_TRUE(fs::exists(fs::path(dir_) / "plate.json"));
    // A box 2 mm high in 20 layers means 0.1 mm a layer.
    ASSERT_EQ(layers_, 20);
    TempDir tmp;
    for (std::string ext : {"ctb", "pws", "sl1", "goo"}) {
        auto res = Convert(ext, dir_);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << ext << " " << res->body;
        // The print-file library opens a path, not bytes, so the body goes to disk first, under a
        // name that keeps its extension.
        WriteFile(tmp / ("out." + ext), res->body);
        auto printable = printfile::NewFormat((tmp / ("out." + ext)).string(), {}).Printable();
        // Both values are read from the decoded file, so a file that opens but carries the wrong
        // layer count or width still fails.
        EXPECT_EQ(printable->Size().Layers, layers_) << ext;
        EXPECT_EQ(printable->Size().X, 400) << ext;
    }
}

TEST_F(ExportRoutes, RefusesUnknownFormatsAndForeignDirectories) {
    auto bad = Convert("stl", dir_);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 500);
    EXPECT_NE(bad->body.find("could not convert to industry format: unsupported format"), std::string::npos)
        << bad->body;

    // A plate-like directory this process did not make is not there for a client.
    const fs::path foreign = server_->TmpDir() / "lumo-foreign";
    fs::create_directories(foreign);
    // A complete copy of a real plate inside the server's own temporary directory: neither valid
    // contents nor the right parent folder may be enough to get it served.
    fs::copy(dir_, foreign, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The third path begins with the genuine plate directory and then climbs out of it, so
    // comparing prefixes as plain text would let it through.
    for (const std::string& path : {foreign.string(), std::string("/etc"), dir_ + "/../lumo-foreign"}) {
        EXPECT_EQ(Convert("ctb", path)->status, 404) << path;
        EXPECT_EQ(server_->Client()->Get("/api/editor/v1/printer/slice/download?path=" + path)->status, 404) << path;
    }
}

TEST_F(ExportRoutes, DownloadStreamsThePlatePackage) {
    auto res = server_->Client()->Get("/api/editor/v1/printer/slice/download?path=" + dir_);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/binary");
    // An empty ZIP archive is exactly 22 bytes, its end record alone, so a larger body holds
    // something more.
    ASSERT_GT(res->body.size(), 22u);
    EXPECT_EQ(res->body.substr(0, 2), "PK");
    // ZIP keeps entry names uncompressed, so they can be found in the raw bytes without unpacking.
    // 1 and 20 are the first and last layers.
    for (const char* name : {"plate.json", "1.png", "20.png"})
        EXPECT_NE(res->body.find(name), std::string::npos) << name;
}

TEST_F(ExportRoutes, MachineCatalogueListsMachinesWithTheirFormats) {
    auto res = server_->Client()->Get("/api/editor/v1/machines");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    auto list = nlohmann::json::parse(res->body);
    ASSERT_TRUE(list.is_array());
    auto mars = std::find_if(list.begin(), list.end(), [](auto& m) { return m["name"] == "mars"; });
    ASSERT_NE(mars, list.end()) << list;
    EXPECT_EQ((*mars)["extension"], ".cbddlp");
    EXPECT_EQ((*mars)["resolution"].size(), 2u);
    EXPECT_GT((*mars)["pixel"].get<double>(), 10);
    auto formats = (*mars)["formats"];
    // The formats list is wider than the machine's own extension: this one has .cbddlp as its
    // extension and still offers .ctb and .goo.
    EXPECT_NE(std::find(formats.begin(), formats.end(), ".ctb"), formats.end()) << formats;
    EXPECT_NE(std::find(formats.begin(), formats.end(), ".goo"), formats.end()) << formats;
    auto saturn = std::find_if(list.begin(), list.end(), [](auto& m) { return m["name"] == "saturn4-ultra"; });
    ASSERT_NE(saturn, list.end());
    EXPECT_EQ((*saturn)["extension"], ".goo");
    EXPECT_EQ((*saturn)["pixel"], 19);
    // This machine's pixels are not square, 19 by 24, so the entry has to carry both sizes.
    EXPECT_EQ((*saturn)["pixelY"], 24);
    EXPECT_EQ((*saturn)["height"], 220);
}

// The registries' lists: the formats a plate converts to, and the support configuration's
// fields with their defaults and ranges, as the interface reads them.
TEST_F(ExportRoutes, FormatsAndSupportSchemaComeFromTheRegistries) {
    auto res = server_->Client()->Get("/api/editor/v1/formats");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // JSON arrays compare element by element, so the order of the formats counts as well.
    EXPECT_EQ(nlohmann::json::parse(res->body), nlohmann::json(printfile::FormatSuffixes()));

    res = server_->Client()->Get("/api/editor/v1/support/schema");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto schema = nlohmann::json::parse(res->body);
    ASSERT_TRUE(schema.is_array());
    auto spacing = std::find_if(schema.begin(), schema.end(), [](auto& f) { return f["key"] == "Min_dist"; });
    ASSERT_NE(spacing, schema.end()) << schema;
    EXPECT_EQ((*spacing)["kind"], "number");
    EXPECT_FLOAT_EQ((*spacing)["default"].get<float>(), 2);
    // 0.1 has no exact binary form, so the comparison allows for float rounding.
    EXPECT_FLOAT_EQ((*spacing)["min"].get<float>(), 0.1f);
    EXPECT_EQ((*spacing)["max"], 100);
    EXPECT_EQ((*spacing)["unit"], "mm");
    auto tree = std::find_if(schema.begin(), schema.end(), [](auto& f) { return f["key"] == "tree"; });
    ASSERT_NE(tree, schema.end());
    EXPECT_EQ((*tree)["kind"], "boolean");
    EXPECT_EQ((*tree)["default"], true);
}

// A printer of the user's own joins the catalogue (and stays for the next start, in the
// working directory's db/machines.json) until it is removed; a wrong one is refused naming why.
TEST_F(ExportRoutes, OwnPrintersAreAddedListedAndRemoved) {
    auto add = [](const nlohmann::json& machine) {
        httplib::MultipartFormDataItems form{{"machine", machine.dump(), "machine.json", "application/json"}};
        return server_->Client()->Post("/api/editor/v1/machines/add", form);
    };
    const nlohmann::json own = {{"title", "Workshop 12K"},
                                {"extension", ".goo"},
                                {"resolution", {11520, 5120}},
                                {"pixel", 19},
                                {"pixelY", 24},
                                {"height", 200}};
    auto res = add(own);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The name is derived from the title: lower case, spaces turned into hyphens, "own-" in front.
    // Listing and deleting go by this name, not by the title.
    EXPECT_EQ(nlohmann::json::parse(res->body)["name"], "own-workshop-12k");
    // Fetches the catalogue afresh on each call and gives a null value when the machine is absent.
    auto listed = [] {
        auto list = nlohmann::json::parse(server_->Client()->Get("/api/editor/v1/machines")->body);
        for (auto& m : list)
            if (m["name"] == "own-workshop-12k") return m;
        return nlohmann::json();
    };
    const nlohmann::json entry = listed();
    ASSERT_FALSE(entry.is_null());
    EXPECT_EQ(entry["own"], true);
    EXPECT_EQ(entry["pixelY"], 24);
    EXPECT_EQ(entry["height"], 200);

    nlohmann::json wrong = own;
    // The second number is the screen height; 0 is just below the lowest value allowed.
    wrong["resolution"] = {11520, 0};
    res = add(wrong);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("screen height must be 1 to 16384 pixels (got 0)"), std::string::npos) << res->body;

    res = server_->Client()->Post("/api/editor/v1/machines/delete/own-workshop-12k");
    ASSERT_EQ(res->status, 200) << res->body;
    // Absence after a single delete also shows that the refused record left no second entry under
    // this name.
    EXPECT_TRUE(listed().is_null());
}

}  // namespace
}  // namespace stiltwork::testing
