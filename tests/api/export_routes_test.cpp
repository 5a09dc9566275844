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
        // Reverse order of creation: the server ends while the printer host it was given still
        // exists.
        delete server_;
        delete host_;
    }

    // The path travels as a form field with an empty file name, which makes it a scalar and not an
    // upload; the format is the last part of the URL.
    static httplib::Result Convert(const std::string& format, const std::string& path) {
        httplib::MultipartFormDataItems form{{"path", path, "", ""}};
        return server_->Client()->Post("/api/editor/v1/printer/slice/convert/" + format, form);
    }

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
    // The box is 2 mm high, so 20 layers mean 0.1 mm each.
    ASSERT_EQ(layers_, 20);
    TempDir tmp;
    for (std::string ext : {"ctb", "pws", "sl1"}) {
        auto res = Convert(ext, dir_);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << ext << " " << res->body;
        // The print-file library opens a path, so the answer is saved first, under the extension
        // that was asked for.
        WriteFile(tmp / ("out." + ext), res->body);
        auto printable = printfile::NewFormat((tmp / ("out." + ext)).string(), {}).Printable();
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
    // A full copy of a real plate, so that a refusal must come from where the directory is and not
    // from missing files.
    fs::copy(dir_, foreign, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The last path starts with the real plate's directory and then climbs out through "..", so a
    // plain prefix comparison would let it pass.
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
    ASSERT_GT(res->body.size(), 22u);
    EXPECT_EQ(res->body.substr(0, 2), "PK");
    // A ZIP archive stores its entry names uncompressed, so they can be searched for in the raw
    // body. The two pictures are the first and the last of the 20 layers.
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
    // Stops the test here when the machine is absent, since the lines below dereference mars.
    ASSERT_NE(mars, list.end()) << list;
    EXPECT_EQ((*mars)["extension"], ".cbddlp");
    EXPECT_EQ((*mars)["resolution"].size(), 2u);
    EXPECT_GT((*mars)["pixel"].get<double>(), 10);
    auto formats = (*mars)["formats"];
    // The list goes beyond the machine's own extension: .ctb is offered next to .cbddlp.
    EXPECT_NE(std::find(formats.begin(), formats.end(), ".ctb"), formats.end()) << formats;
}

}  // namespace
}  // namespace stiltwork::testing
