// The preview slice job through the real process: the head model sliced for a stand-in printer,
// the plate directory it leaves, the layer preview route and its refusals, failures and
// cancellation.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "api/slice_requests.hpp"
#include "api/slice_standin.hpp"
#include "geometry/shapes.hpp"
#include "io/image/layer_files.hpp"
#include "io/load_type.hpp"
#include "printfile/zip.hpp"
#include "slicer/slice_support.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;

std::string Escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += char(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// The head model scaled by 0.18, as the interface posts it.
std::string HeadPacked() {
    geometry::Mesh head = slicer::testmesh::ReadBinarySTL(OcctModel("head.stl"));
    geometry::Tris& tris = head;
    for (std::uint32_t i = 0; i < tris.VertexCount(); ++i) {
        auto& v = tris.VertexByID(i);
        v = {v.X * 0.18f, v.Y * 0.18f, v.Z * 0.18f};
    }
    return RawPacked(tris);
}

// The bearing model (an ASCII STL) scaled by 0.5 with its lowest point at z = 0, welded (as the
// model reader leaves it) or with every triangle carrying three vertices of its own (as a client
// that never welds posts it).
std::string BearingPacked(bool welded) {
    geometry::Mesh bearing = io::LoadType(OcctModel("bearing.stl").string(), "stl");
    geometry::Tris& tris = bearing;
    for (std::uint32_t i = 0; i < tris.VertexCount(); ++i) {
        auto& v = tris.VertexByID(i);
        v = {v.X * 0.5f, v.Y * 0.5f, v.Z * 0.5f};
    }
    float low = tris.V[0].Z;
    for (const auto& v : tris.V) low = std::min(low, v.Z);
    for (auto& v : tris.V) v.Z -= low;
    if (welded) return RawPacked(tris);
    geometry::Tris loose;
    for (std::uint32_t i = 0; i < tris.Count(); ++i) {
        for (int k = 0; k < 3; ++k) {
            loose.T.push_back(std::uint32_t(loose.V.size()));
            loose.V.push_back(tris.Vertex(i, k));
        }
    }
    return RawPacked(loose);
}

// Lit area of a layer image in mm²: gray levels count as partial pixels.
double LitArea(const io::Image& img, double pixelMM) {
    double sum = 0;
    for (int y = img.Bounds.Y0; y < img.Bounds.Y1; ++y) {
        const std::uint8_t* row = img.Pix.data() + img.Offset(img.Bounds.X0, y);
        for (int x = 0; x < img.Width(); ++x) sum += row[x];
    }
    return sum / 255 * pixelMM * pixelMM;
}

class SlicePreview : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        host_ = new StandinHost();
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete host_;
    }

    static httplib::Result Post(const std::string& id, const std::string& mesh, const nlohmann::json& machine,
                                const nlohmann::json& profile, bool withProfile = true) {
        httplib::MultipartFormDataItems form{{"file", mesh, "plate.bin", "application/binary"},
                                             {"machine", machine.dump(), "machine.json", "application/json"},
                                             {"printer", host_->Host(), "", ""}};
        if (withProfile) form.push_back({"profile", profile.dump(), "profile.json", "application/json"});
        return server_->Client()->Post("/api/editor/v1/printer/slice/preview?id=" + id, form);
    }

    static StandinHost* host_;
    static ServerProcess* server_;
};
StandinHost* SlicePreview::host_ = nullptr;
ServerProcess* SlicePreview::server_ = nullptr;

TEST_F(SlicePreview, HeadModelBecomesACompletePlateDirectory) {
    auto res = Post("head", HeadPacked(), Machine(2560, 1440, 47.25), Profile(3, "Grey", 50));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto answer = nlohmann::json::parse(res->body);
    const std::string dir = answer["path"];
    const int layers = std::stoi(answer["layerCount"].get<std::string>());
    ASSERT_GT(layers, 100);
    EXPECT_EQ(fs::path(dir).parent_path(), fs::canonical(server_->TmpDir()));

    auto client = server_->Client();
    auto progress = WaitForJob(*client, "head", 300);
    EXPECT_EQ(progress["state"], "done") << progress;
    EXPECT_EQ(progress["percentage"], "100") << progress;
    EXPECT_EQ(progress["layerID"], layers);
    EXPECT_EQ(progress["failed"], "0");
    EXPECT_EQ(progress["error"], "");
    for (int n = 1; n <= layers; ++n) ASSERT_TRUE(fs::exists(fmt::format("{}/{}.png", dir, n))) << n;
    EXPECT_FALSE(fs::exists(fmt::format("{}/{}.png", dir, layers + 1)));
    for (const char* name :
         {"plate.json", "profile.json", "options.json", "info.json", "3d.png", "3d.png.meta", "plate.stl"})
        EXPECT_TRUE(fs::exists(fs::path(dir) / name)) << name;
    // The plate's picture is drawn at twice the machine's 200 × 100 preview size, cropped to the
    // model, with one height per picture pixel: a canvas 16 times larger in each direction held
    // hundreds of MB while the layers were sliced.
    const io::Image picture = io::ReadImage((fs::path(dir) / "3d.png").string());
    EXPECT_GT(picture.Width(), 20);
    EXPECT_LE(picture.Width(), 2 * 200);
    EXPECT_GT(picture.Height(), 20);
    EXPECT_LE(picture.Height(), 2 * 100);
    const std::string heights = ReadFile(fs::path(dir) / "3d.png.meta");
    EXPECT_EQ(io::DecodeElevation({reinterpret_cast<const std::uint8_t*>(heights.data()), heights.size()}).size(),
              std::size_t(picture.Width()) * std::size_t(picture.Height()));
    auto plate = nlohmann::json::parse(ReadFile(fs::path(dir) / "plate.json"));
    EXPECT_EQ(plate["LayersCount"], layers);
    EXPECT_EQ(plate["Processed"], true);
    EXPECT_EQ(plate["Corrupted"], false);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(fs::path(dir) / "info.json")).size(), std::size_t(layers));

    // The printer's mask was asked for.
    auto asked = nlohmann::json::parse(host_->Client()->Get("/requests")->body);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /static/plates/mask.png"), asked.end()) << asked;

    const int mid = layers / 2;
    auto layer = client->Get(fmt::format("/api/editor/v1/printer/slice/preview/{}/{}", mid, Escaped(dir)));
    ASSERT_EQ(layer->status, 200);
    EXPECT_EQ(layer->body, ReadFile(fmt::format("{}/{}.png", dir, mid)));
    // The plate record answers for this plate only.
    auto record = client->Get("/api/editor/v1/printer/slice/record/" + Escaped(dir));
    ASSERT_EQ(record->status, 200);
    EXPECT_EQ(nlohmann::json::parse(record->body)["LayersCount"], layers);
    EXPECT_EQ(client->Get("/api/editor/v1/printer/slice/record/" + Escaped("/etc"))->status, 404);

    // Layer previews reach nothing but the layer images of plates this process made.
    struct Case {
        std::string layer, path;
        int status;
    };
    fs::create_directories(server_->TmpDir() / "elsewhere");
    WriteFile(server_->TmpDir() / "elsewhere" / "1.png", "x");
    const Case cases[] = {
        {"1", Escaped("/etc"), 404},
        {"1", Escaped((server_->TmpDir() / "elsewhere").string()), 404},
        {"1", Escaped(dir + "/../elsewhere"), 404},
        {"passwd", Escaped(dir), 404},
        {"..%2F..%2Fplate", Escaped(dir), 404},
        {"0", Escaped(dir), 404},
        {"1", "%zz" + Escaped(dir), 500},
        {"1", Escaped(dir + "/."), 200},
        {"3d", Escaped(dir), 200},
    };
    for (const auto& c : cases) {
        auto r = client->Get("/api/editor/v1/printer/slice/preview/" + c.layer + "/" + c.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.layer << " " << c.path;
        if (c.status == 500) {
            EXPECT_EQ(r->body, "URL format is wrong");
        }
    }
}

// The walk from triangle to triangle must not depend on shared vertex numbers: unwelded, the
// bearing used to come back with its bore filled (layer 265 lit over 324.8 mm² instead of the
// exact 289.3 mm²).
TEST_F(SlicePreview, BearingSlicesTheSameWeldedAndUnwelded) {
    auto client = server_->Client();
    std::string dirs[2];
    int counts[2] = {0, 0};
    for (int welded = 0; welded < 2; ++welded) {
        const std::string id = welded ? "bearing-welded" : "bearing-loose";
        auto res = Post(id, BearingPacked(welded), Machine(1440, 2560, 47.25), Profile(3, "Grey", 50));
        ASSERT_EQ(res->status, 200) << res->body;
        auto answer = nlohmann::json::parse(res->body);
        dirs[welded] = answer["path"];
        counts[welded] = std::stoi(answer["layerCount"].get<std::string>());
        auto progress = WaitForJob(*client, id, 300);
        EXPECT_EQ(progress["state"], "done") << progress;
    }
    ASSERT_EQ(counts[0], 314);
    ASSERT_EQ(counts[1], 314);
    for (int n = 1; n <= counts[0]; ++n) {
        const io::Image loose = io::ReadImage(fmt::format("{}/{}.png", dirs[0], n));
        const io::Image welded = io::ReadImage(fmt::format("{}/{}.png", dirs[1], n));
        ASSERT_EQ(loose.Pix, welded.Pix) << "layer " << n << ": " << LitArea(loose, 0.04725) << " mm² unwelded, "
                                         << LitArea(welded, 0.04725) << " mm² welded";
    }
    // The exact cross-section at z = 13.2 mm, within about one pixel row of its perimeter.
    EXPECT_NEAR(LitArea(io::ReadImage(dirs[0] + "/265.png"), 0.04725), 289.3, 3.0);
}

// "key = value" lines of an ini entry.
std::map<std::string, std::string> Ini(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find(" = ");
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}

// The bearing, which has no bottom face, sliced for a Mars-sized screen with a named resin: the
// plate record lists its faulty layers with their reasons and answers the summary's estimate,
// and its .sl1 describes the screen, the resin, the resin used (the lit volume) and the print
// time the summary shows.
TEST_F(SlicePreview, BearingPlateRecordAndSl1DescribeThePrint) {
    nlohmann::json profile = Profile(3, "Tough Grey", 50);
    profile.update({{"CureTime", 2.5},
                    {"SupportCureTime", 30},
                    {"SupportLayerNumber", 5},
                    {"WaitBeforePrint", 1},
                    {"WaitHeight", 6},
                    {"SupportWaitHeight", 8},
                    {"LiftSpeed", 60},
                    {"RetractSpeed", 150},
                    {"ResinPrice", 40}});
    auto res = Post("bearing-sl1", BearingPacked(true), Machine(1440, 2560, 47.25), profile);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string dir = nlohmann::json::parse(res->body)["path"];
    auto client = server_->Client();
    ASSERT_EQ(WaitForJob(*client, "bearing-sl1", 300)["state"], "done");

    auto record = nlohmann::json::parse(client->Get("/api/editor/v1/printer/slice/record/" + Escaped(dir))->body);
    const int layers = record["LayersCount"];
    ASSERT_EQ(layers, 314);
    // Layer 1 cuts the open bottom rim: its outlines were joined, and the record says so.
    ASSERT_TRUE(record["FaultyLayers"].is_array()) << record["FaultyLayers"];
    EXPECT_EQ(record["FaultyLayers"][0], 1) << record["FaultyLayers"];
    EXPECT_EQ(record["IsFaulty"], true);
    ASSERT_FALSE(record["LayerFaults"].empty());
    EXPECT_EQ(record["LayerFaults"][0]["Layer"], 1);
    EXPECT_NE(record["LayerFaults"][0]["Reason"].get<std::string>().find("open outlines closed by joining"),
              std::string::npos)
        << record["LayerFaults"][0];
    EXPECT_EQ(record["LayerFaults"].size(), record["FaultyLayers"].size());

    // The layer check came with the plate: every layer checked, its figures those of the layer
    // images, its island counts those of the outlines the record counts, its open outlines
    // those of the faulty layers.
    auto checks = nlohmann::json::parse(client->Get("/api/editor/v1/printer/slice/layers/" + Escaped(dir))->body);
    ASSERT_EQ(checks.size(), std::size_t(layers));
    int unsupported = 0, differ = 0;
    for (int n = 1; n <= layers; ++n) {
        const auto& l = checks[std::size_t(n - 1)];
        ASSERT_EQ(l["Checked"], true) << n;
        unsupported += l["Unsupported"].get<int>();
        if (l["Islands"] != l["AreaCount"]) ++differ;
        const bool faulty =
            std::find(record["FaultyLayers"].begin(), record["FaultyLayers"].end(), n) != record["FaultyLayers"].end();
        EXPECT_EQ(l["OpenOutlines"].get<int>() > 0, faulty) << n;
    }
    EXPECT_EQ(checks[0]["Islands"], checks[0]["AreaCount"]) << checks[0];
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(unsupported, 0);  // the bearing stands on its own rings
    EXPECT_NEAR(checks[264]["LitArea"].get<double>(), LitArea(io::ReadImage(dir + "/265.png"), 0.04725), 0.01);

    // The lit volume of the plate's own layer images, ml.
    double lit = 0;
    for (int n = 1; n <= layers; ++n) lit += LitArea(io::ReadImage(fmt::format("{}/{}.png", dir, n)), 0.04725);
    lit = lit * 0.05 / 1000;
    ASSERT_GT(lit, 1.0);
    const auto& estimate = record["Estimate"];
    EXPECT_NEAR(estimate["VolumeMl"].get<double>(), lit, 0.05 * lit);
    EXPECT_NEAR(estimate["Cost"].get<double>(), estimate["VolumeMl"].get<double>() / 1000 * 40, 1e-6);
    // 5 bottom layers: 30 s + 1 s + 8 mm up at 60 and 8 + 2 × 8 down at 150 mm/min; the other
    // 309: 2.5 s + 1 s + 6 mm at 60 and 18 mm at 150 mm/min (the bottom count's transition layer
    // takes the bottom figures).
    const double bottom = 30 + 1 + 8.0 / 60 * 60 + 24.0 / 150 * 60;
    const double normal = 2.5 + 1 + 6.0 / 60 * 60 + 18.0 / 150 * 60;
    EXPECT_NEAR(estimate["PrintSeconds"].get<double>(), 6 * bottom + 308 * normal, 1.0) << estimate;

    httplib::MultipartFormDataItems form{{"path", dir, "", ""}};
    auto file = client->Post("/api/editor/v1/printer/slice/convert/sl1", form);
    ASSERT_EQ(file->status, 200) << file->body;
    printfile::ZipReader zip(std::make_shared<printfile::Bytes>(file->body.begin(), file->body.end()));
    std::map<std::string, int> entries;
    for (const auto& name : zip.Names()) ++entries[name];
    for (const auto& [name, count] : entries) EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(entries.count("thumbnail/thumbnail400x400.png"), 1u);
    EXPECT_EQ(entries.count("thumbnail/thumbnail800x480.png"), 1u);
    auto text = [&](const std::string& name) {
        auto bytes = zip.Read(name);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    };
    auto printer = Ini(text("prusaslicer.ini"));
    EXPECT_EQ(printer["display_width"], "120.96");
    EXPECT_EQ(printer["display_height"], "68.04");
    EXPECT_EQ(printer["display_pixels_x"], "2560");
    EXPECT_EQ(printer["display_pixels_y"], "1440");
    EXPECT_EQ(printer["display_orientation"], "portrait");
    auto config = Ini(text("config.ini"));
    EXPECT_EQ(config["materialName"], "Tough Grey");
    EXPECT_NEAR(std::stod(config["usedMaterial"]), lit, 0.05 * lit);
    EXPECT_EQ(std::int64_t(std::stod(config["printTime"])), estimate["PrintSeconds"].get<std::int64_t>());
    EXPECT_EQ(config["numFast"], "314");
}

// A block on the plate and one hanging beside it (x 2.5..12.5, y -5..5, from z = 6 mm; the
// editor's plate has its origin at the screen's centre): the layer
// where the hanging one starts lists it, with its place on the plate in the sliced mesh's
// coordinates whatever mirror the screen has, its pixel box and area.
TEST_F(SlicePreview, IslandsInMidAirComeWithTheirPlaces) {
    geometry::Mesh plate = geometry::testing::Cube({-12.5f, -5, 0}, {-2.5f, 5, 10});
    plate.MergeNoSort(geometry::testing::Cube({2.5f, -5, 6}, {12.5f, 5, 9}));
    struct Case {
        const char* name;
        int mirror, rotate;
    };
    for (const Case& c : {Case{"as sliced", 0, 0}, Case{"mirrored", 3, 0}}) {
        nlohmann::json machine = Machine(800, 600, 50);
        machine["ImageMirror"] = c.mirror;
        nlohmann::json profile = Profile(3, "Grey", 100);
        profile["ImageRotate"] = c.rotate;
        const std::string id = std::string("islands-") + std::to_string(c.mirror) + std::to_string(c.rotate);
        auto res = Post(id, RawPacked(plate), machine, profile);
        ASSERT_EQ(res->status, 200) << res->body;
        const std::string dir = nlohmann::json::parse(res->body)["path"];
        auto client = server_->Client();
        ASSERT_EQ(WaitForJob(*client, id, 120)["state"], "done") << c.name;
        auto checks = nlohmann::json::parse(client->Get("/api/editor/v1/printer/slice/layers/" + Escaped(dir))->body);
        int starts = 0;
        for (const auto& l : checks) {
            if (l["Unsupported"].get<int>() == 0) {
                EXPECT_TRUE(l["Starts"].is_null()) << l;
                continue;
            }
            ++starts;
            ASSERT_EQ(l["Starts"].size(), 1u) << c.name << " " << l;
            const auto& p = l["Starts"][0];
            EXPECT_NEAR(p["X"].get<float>(), 7.5, 0.1) << c.name << " " << p;
            EXPECT_NEAR(p["Y"].get<float>(), 0, 0.1) << c.name << " " << p;
            EXPECT_NEAR(p["Area"].get<float>(), 100, 2) << c.name;
            const int w = p["MaxX"].get<int>() - p["MinX"].get<int>() + 1,
                      h = p["MaxY"].get<int>() - p["MinY"].get<int>() + 1;
            EXPECT_NEAR(w * h * 0.0025, 100, 3) << c.name << " " << p;
            EXPECT_TRUE(p["PX"] >= p["MinX"] && p["PX"] <= p["MaxX"] && p["PY"] >= p["MinY"] && p["PY"] <= p["MaxY"])
                << p;
        }
        EXPECT_EQ(starts, 1) << c.name;
    }
}

TEST_F(SlicePreview, EmptyMeshAnswersAtOnceAndTheFailureShows) {
    auto res = Post("empty", "", Machine(400, 300, 50), Profile(3, "Grey", 50));
    ASSERT_EQ(res->status, 200) << res->body;
    auto answer = nlohmann::json::parse(res->body);
    EXPECT_EQ(answer["layerCount"], "0");
    const std::string dir = answer["path"];
    auto client = server_->Client();
    auto progress = WaitForJob(*client, "empty", 60);
    EXPECT_EQ(progress["state"], "failed") << progress;
    EXPECT_EQ(progress["failed"], "1") << progress;
    EXPECT_EQ(progress["error"], "the plate has nothing to slice: the model is empty or could not be read");
    auto details = nlohmann::json::parse(client->Get("/api/editor/v1/progress/details/empty")->body);
    EXPECT_EQ(details["State"], "failed");
    EXPECT_EQ(details["Error"], progress["error"]);
    auto plate = nlohmann::json::parse(ReadFile(fs::path(dir) / "plate.json"));
    EXPECT_EQ(plate["Corrupted"], true);
    EXPECT_EQ(plate["Processed"], false);
}

TEST_F(SlicePreview, RefusesCancelledTasksAndBrokenInputs) {
    slicer::testmesh::Builder b;
    b.Box({0, 0, 0}, {5, 5, 1});
    const std::string box = RawPacked(b.Done());
    auto client = server_->Client();
    ASSERT_EQ(client->Get("/api/editor/v1/cancel/gone")->status, 200);

    auto cancelled = Post("gone", box, Machine(400, 300, 50), Profile(3, "Grey", 50));
    EXPECT_EQ(cancelled->status, 500);
    EXPECT_EQ(nlohmann::json::parse(cancelled->body)["message"], "request canceled");

    auto noProfile = Post("noprofile", box, Machine(400, 300, 50), {}, false);
    EXPECT_EQ(noProfile->status, 500);
    EXPECT_EQ(
        nlohmann::json::parse(noProfile->body)["message"].get<std::string>().rfind("could not slice STL file: ", 0), 0u)
        << noProfile->body;
}

}  // namespace
}  // namespace stiltwork::testing
