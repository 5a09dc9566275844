// Requests a careless client or another site's page could send, through the real process: each
// one is answered (refused with a message that names what is wrong, or served safely) and the
// server keeps serving. Then a burst of 200 uploads at once, with the process's peak memory.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "api/slice_requests.hpp"
#include "geometry/shapes.hpp"
#include "support/sanitizer.hpp"
#include "support/server_process.hpp"
#include "support/shared_server.hpp"
#include "web/mesh_preview.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends malformed, oversized, cross-site and simultaneous requests to a running server and checks
// the status, the wording of the refusal and that the server still answers afterwards. Small
// helpers build the bodies: packed meshes, the slice form and the MessagePack document for several
// materials. The tests reach the server through the static server_ of the shared fixture, and
// several also look into its temporary or working directory to see what a request left on disk.
// The last test uploads 200 models at once, waits for the background previews to settle and then
// reads the peak memory of the process.
constexpr const char* kAPI = "/api/editor/v1";

std::string API(const std::string& path) { return kAPI + path; }

// Falls back to the raw body when it is not JSON, or is JSON but not an object, since value()
// throws there too. An object without the field gives an empty string. The result must hold a
// response.
std::string Message(const httplib::Result& res) {
    try {
        return json::parse(res->body).value("message", "");
    } catch (const std::exception&) {
        return res->body;
    }
}

// A raw packed mesh of one triangle with the given corners.
std::string OneTriangle(geometry::Vertex a, geometry::Vertex b, geometry::Vertex c) {
    std::string out;
    // Appends the four bytes as they lie in memory, so the mesh is in the byte order of the
    // machine running the test.
    auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    // Each block is preceded by its length in bytes, not in elements: three indices of 4 bytes
    // make 12.
    u32(12);
    u32(0), u32(1), u32(2);
    // Three corners of three 4-byte floats make 36, so the whole mesh is 4 + 12 + 4 + 36 = 56
    // bytes.
    u32(36);
    for (auto v : {a, b, c}) out.append(reinterpret_cast<const char*>(&v), 12);
    return out;
}

// A well-formed mesh, so that a refusal in a case using it comes from the settings beside it.
std::string CubePacked() { return RawPacked(geometry::testing::Cube({0, 0, 0}, {5, 5, 2})); }

// The multi-material body: one material of the given mesh, machine and profile.
std::string MultiBody(const std::string& mesh, const json& machine, const json& profile) {
    // The inner braces make buffers and profiles arrays of one element each, matching the count of
    // 1. The mesh is wrapped as binary so that it is packed as one block of bytes rather than as a
    // list of numbers.
    json doc = {{"config", machine},
                {"count", 1},
                {"buffers", {json::binary(std::vector<std::uint8_t>(mesh.begin(), mesh.end()))}},
                {"profiles", {profile}}};
    auto bytes = json::to_msgpack(doc);
    return std::string(bytes.begin(), bytes.end());
}

// Machine and profile are taken as text, not as JSON values, so that a test can also send a list,
// a bare null or brackets nested far too deep.
httplib::MultipartFormDataItems SliceForm(const std::string& mesh, const std::string& machine,
                                          const std::string& profile) {
    return {{"file", mesh, "plate.bin", "application/binary"},
            {"machine", machine, "machine.json", "application/json"},
            {"profile", profile, "profile.json", "application/json"}};
}

class Hardening : public SharedServer<Hardening> {
  protected:
    // The scheme, host and port have to match the running server exactly for a request to count as
    // the editor's own, so the port is asked for at run time.
    static std::string Origin() { return fmt::format("http://127.0.0.1:{}", server_->Port()); }
};

// The closing scan covers the whole temporary directory, so a plate sliced earlier on the same
// server would fail this test too. Keep it ahead of the tests that slice successfully.
TEST_F(Hardening, NonsenseSettingsAndMeshesAreRefusedBeforeAnyJobStarts) {
    const json machine = Machine(400, 300, 50);
    const json profile = Profile(3, "Grey", 100);
    // Takes the document by value, so the base machine and profile stay valid for the next case;
    // calls nest to change two fields.
    auto with = [](json doc, const char* key, json value) {
        doc[key] = value;
        return doc;
    };
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        std::string mesh, machine, profile;
        std::string message;  // what the refusal says
    };
    const std::string cube = CubePacked();
    // Some inputs pass one check to reach the next. A pixel size of 1e-9 lies within the 0 to 1000
    // allowed for XYRes and is stopped by the later minimum of 1 µm; a coordinate of 1e38 is
    // finite and is stopped by the mesh bounds instead. An empty machine record reads as a width
    // of 0, hence the same message as the explicit zero. Vertices are counted from 0, so vertex 1
    // is the second corner.
    const Case cases[] = {
        {"negative screen height", cube, with(machine, "ProjectorHeight", -1).dump(), profile.dump(),
         "could not slice STL file: ProjectorHeight must be between 1 and 16384 pixels, not -1"},
        {"zero screen width", cube, with(machine, "ProjectorWidth", 0).dump(), profile.dump(),
         "could not slice STL file: ProjectorWidth must be between 1 and 16384 pixels, not 0"},
        {"empty machine record", cube, "{}", profile.dump(),
         "could not slice STL file: ProjectorWidth must be between 1 and 16384 pixels, not 0"},
        {"machine list", cube, "[]", profile.dump(),
         "could not slice STL file: machine configuration must be a JSON object, not array"},
        {"machine null", cube, "null", profile.dump(),
         "could not slice STL file: machine configuration must be a JSON object, not null"},
        {"machine number", cube, "5", profile.dump(),
         "could not slice STL file: machine configuration must be a JSON object, not number"},
        {"deep machine", cube, std::string(100000, '[') + std::string(100000, ']'), profile.dump(),
         "could not slice STL file: unmarshal json file error: JSON nested deeper than 64 levels"},
        {"negative layer depth", cube, machine.dump(), with(profile, "Depth", -100).dump(),
         "could not slice STL file: Depth must be between 0 and 1000 µm, not -100"},
        {"negative pixel size", cube, with(machine, "XYRes", -50).dump(), profile.dump(),
         "could not slice STL file: XYRes must be between 0 and 1000 µm, not -50"},
        {"tiny pixel size", cube, with(with(machine, "XYRes", 1e-9), "YRes", 1e-9).dump(), profile.dump(),
         "could not slice STL file: pixel size in X must be between 1 and 1000 µm, not 1e-09"},
        {"huge pixel size", cube, with(machine, "XYRes", 1e9).dump(), profile.dump(),
         "could not slice STL file: XYRes must be between 0 and 1000 µm, not 1000000000"},
        {"huge preview", cube, with(with(machine, "PreviewWidth", 100000), "PreviewHeight", 100000).dump(),
         profile.dump(), "could not slice STL file: PreviewWidth must be between 0 and 4096 pixels, not 100000"},
        {"infinite coordinate", OneTriangle({0, 0, 0}, {inf, 1, 0}, {0, 1, 1}), machine.dump(), profile.dump(),
         "could not slice STL file: invalid packed mesh: vertex 1 has a coordinate that is not a finite number "
         "(inf, 1, 0)"},
        {"far coordinates", OneTriangle({0, 0, 0}, {1e38f, 1, 0}, {0, 1, 1}), machine.dump(), profile.dump(),
         "could not slice STL file: mesh XMax must be between -100000 and 100000 mm, not 1e+38"},
    };
    for (const auto& c : cases) {
        auto res =
            server_->Client()->Post(API("/printer/slice/preview?id=bad"), SliceForm(c.mesh, c.machine, c.profile));
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 500) << c.name;
        // The whole text is compared, which pins the field name, the limits and the offending
        // value.
        EXPECT_EQ(Message(res), c.message) << c.name;
        // Asked after every case, so that a crash is reported under the input that caused it.
        ExpectServing(c.name);
    }
    // No plate directory was begun for any of them.
    for (const auto& e : fs::directory_iterator(server_->TmpDir()))
        EXPECT_FALSE(e.path().filename().string().starts_with("lumo-slicer")) << e.path();
}

TEST_F(Hardening, MultiMaterialBodiesAreCheckedBeforeSlicing) {
    struct Case {
        std::string name, body, message;
    };
    const std::string cube = CubePacked();
    // Byte 0x91 opens a MessagePack array of one element and 0xc0 is nil, so the nested body is
    // complete and only its depth can be at fault. Byte 0x80 is an empty map: it has no buffers,
    // which counts as 0 meshes.
    const Case cases[] = {
        {"negative screen height", MultiBody(cube, Machine(100, -1, 50), Profile(3, "Grey", 100)),
         "ProjectorHeight must be between 1 and 16384 pixels, not -1"},
        {"nested 200 000 deep", std::string(200000, '\x91') + '\xc0',
         "unmarshal failed: MessagePack nested deeper than 64 levels"},
        {"no materials", std::string("\x80", 1), "buffers must hold between 1 and 64 meshes, not 0"},
        {"negative depth", MultiBody(cube, Machine(400, 300, 50), Profile(3, "Grey", -100)),
         "Depth must be between 0 and 1000 µm, not -100"},
    };
    // Both routes must refuse with the same words, here without the "could not slice STL file"
    // prefix of the single-material route.
    for (const char* route : {"/slice/multi?id=m", "/slice/multi/static?id=m"}) {
        for (const auto& c : cases) {
            auto res = server_->Client()->Post(API(route), c.body, "application/msgpack");
            ASSERT_TRUE(res) << c.name;
            EXPECT_EQ(res->status, 500) << route << " " << c.name;
            EXPECT_EQ(Message(res), c.message) << route << " " << c.name;
            ExpectServing(c.name);
        }
    }
}

TEST_F(Hardening, EmptyAndBrokenMeshesAreAnsweredPlainly) {
    // Eight zero bytes are two block lengths of 0: a mesh with no indices and no corners, which is
    // valid and comes back unchanged.
    httplib::MultipartFormDataItems empty{{"input", std::string(8, '\0'), "m.bin", "application/binary"}};
    auto echo = server_->Client()->Post(API("/echo"), empty);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->status, 200);
    EXPECT_EQ(echo->body, std::string(8, '\0'));
    httplib::MultipartFormDataItems nan{
        {"input", OneTriangle({0, 0, 0}, {std::nanf(""), 1, 0}, {0, 1, 1}), "m.bin", "application/binary"}};
    auto refused = server_->Client()->Post(API("/echo"), nan);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 500);
    // The compared prefix ends before the coordinates, so the way NaN is printed does not matter.
    EXPECT_TRUE(Message(refused).starts_with("invalid packed mesh: vertex 1 has a coordinate that is not a finite"))
        << refused->body;
    ExpectServing("meshes");
}

TEST_F(Hardening, OtherSitesCannotActButTheEditorsOwnPageCan) {
    auto c = server_->Client();
    const std::string saved = (server_->WorkDir() / "storage" / "x.json").string();
    struct Case {
        std::string name;
        httplib::Headers headers;
        int status;
    };
    // An Origin must match the editor's in scheme, host and port. Without one, Sec-Fetch-Site
    // decides: "same-origin" and "none" pass, "same-site" and "cross-site" do not. A request with
    // neither header passes, as tools outside a browser send none.
    const Case cases[] = {
        {"another site's origin", {{"Origin", "http://evil.example"}}, 403},
        {"another port of this host", {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"opaque origin", {{"Origin", "null"}}, 403},
        {"cross-site fetch without origin", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"same-site fetch without origin", {{"Sec-Fetch-Site", "same-site"}}, 403},
        {"the editor's page", {{"Origin", Origin()}, {"Sec-Fetch-Site", "same-origin"}}, 200},
        {"same-origin without origin", {{"Sec-Fetch-Site", "same-origin"}}, 200},
        {"typed into the address bar", {{"Sec-Fetch-Site", "none"}}, 200},
        {"no browser at all", {}, 200},
    };
    for (const auto& k : cases) {
        std::error_code ec;
        // Clears the file an earlier accepted case may have saved, or the existence check below
        // would see that one. The error code overload keeps a missing file from throwing.
        fs::remove(saved, ec);
        // A form post with a text body: no preflight would stop it in a browser.
        auto save = c->Post(API("/file/save/x.json"), k.headers, "{}", "text/plain");
        ASSERT_TRUE(save) << k.name;
        EXPECT_EQ(save->status, k.status) << k.name;
        // The status alone would not show that a refused request left the disk untouched.
        EXPECT_EQ(fs::exists(saved), k.status == 200) << k.name;
        // The side-effecting GETs and work-starting posts answer the same.
        EXPECT_EQ(c->Get(API("/printer/delete/none"), k.headers)->status == 403, k.status == 403) << k.name;
        // Only "refused as cross-site or not" is compared, because an accepted request may still
        // end in another status, such as one for an unknown id.
        EXPECT_EQ(c->Get(API("/cancel/x"), k.headers)->status == 403, k.status == 403) << k.name;
        auto add = c->Post(API("/printer/add"), k.headers, "{}", "text/plain");
        EXPECT_EQ(add->status == 403, k.status == 403) << k.name;
        // The negative screen height keeps accepted cases from starting a job: they get past the
        // origin check and are then refused for their settings, with a status other than 403.
        auto slice = c->Post(API("/printer/slice/preview?id=x"), k.headers,
                             SliceForm(CubePacked(), Machine(100, -1, 50).dump(), "{}"));
        EXPECT_EQ(slice->status == 403, k.status == 403) << k.name;
        if (k.status == 403) {
            EXPECT_EQ(Message(slice), "cross-site request refused: only the editor's own page may do this");
        }
        // Reading stays open: another site cannot read the answer anyway.
        EXPECT_EQ(c->Get(API("/progress/x"), k.headers)->status, 200) << k.name;
        ExpectServing(k.name);
    }
    auto monitor = c->Get(API("/printer/slice/progress"), {{"Origin", "http://evil.example"}});
    // Without this header a browser withholds the answer from a script of another origin, which is
    // what lets reading stay open above.
    EXPECT_FALSE(monitor->has_header("Access-Control-Allow-Origin"));
}

TEST_F(Hardening, LinksInTheTemporaryAndPlateDirectoriesAreNotServed) {
    auto c = server_->Client();
    testing::TempDir outside;
    WriteFile(outside / "secret.txt", "secret");
    // The preview route adds "3d.png" to the name it is asked for, so "leak" leads to this link.
    fs::create_symlink(outside / "secret.txt", server_->TmpDir() / "leak3d.png");
    // An ordinary file in the same place and with the same kind of name, to show that the 404 for
    // the other is due to its being a link.
    WriteFile(server_->TmpDir() / "plain3d.png", "picture");
    EXPECT_EQ(c->Get(API("/preview/mesh/leak"))->status, 404);
    EXPECT_EQ(c->Get(API("/preview/mesh/plain"))->body, "picture");

    std::string dir;
    int layers = 0;
    // Fewer than 10 layers, so no other layer's name ends in "7.png".
    SliceTestPlate(*c, geometry::testing::Cube({0, 0, 0}, {5, 5, 0.9f}), "", "links", dir, layers);
    ASSERT_GE(layers, 7);
    ASSERT_LT(layers, 10);
    fs::remove(fs::path(dir) / "7.png");
    // The link takes the name of a real layer inside a real plate directory, so neither the path
    // nor the file name gives it away.
    fs::create_symlink(outside / "secret.txt", fs::path(dir) / "7.png");
    std::string path = dir;
    // The directory has to fit into one segment of the route, so its slashes are encoded. "/tmp/p"
    // first becomes "%2Ftmp/p"; the search resumes at 3, behind the inserted text, finds the next
    // slash at 6 and gives "%2Ftmp%2Fp".
    for (std::size_t at = 0; (at = path.find('/', at)) != std::string::npos; at += 3) path.replace(at, 1, "%2F");
    EXPECT_EQ(c->Get(API("/printer/slice/preview/6/" + path))->status, 200);
    EXPECT_EQ(c->Get(API("/printer/slice/preview/7/" + path))->status, 404);
    auto zip = c->Get(API("/printer/slice/download?path=" + dir));
    ASSERT_EQ(zip->status, 200);
    EXPECT_EQ(zip->body.find("secret"), std::string::npos);
    // Entry names are never compressed in a ZIP, so this shows the layer was left out even where
    // its contents would not be readable in the raw bytes. The other layers are still delivered.
    EXPECT_EQ(zip->body.find("7.png"), std::string::npos);
    EXPECT_NE(zip->body.find("6.png"), std::string::npos);
    ExpectServing("links");
}

// Peak resident size of the process, in bytes.
std::uint64_t PeakResident(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        // The kernel writes this line as the label, blanks, a number and "kB". The number is read
        // from behind the six characters of the label, stopping at the unit: 204800 kB gives
        // 209715200 bytes.
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    // Reached when the process is gone or the line is missing. The caller requires more than 0, so
    // an unread value cannot pass for a small one.
    return 0;
}

TEST_F(Hardening, ABurstOfTwoHundredUploadsKeepsTheServerAliveAndItsMemoryBounded) {
    const std::string stl = ReadFile(OcctModel("shape.stl"));
    constexpr int kUploads = 200;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<int> status(kUploads, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < kUploads; ++i) {
        // The index is copied because the loop variable moves on while the thread runs. The model
        // and the status list are taken by reference and outlive the threads, which are joined
        // below.
        clients.emplace_back([&, i] {
            auto c = server_->Client();
            httplib::MultipartFormDataItems form{{"file", stl, "shape.stl", "application/octet-stream"}};
            auto res = c->Post(API(fmt::format("/parse/mesh?id=burst{}", i)), form);
            // -1 marks an upload that got no response; the checks run after the join and name the
            // upload.
            status[i] = res ? res->status : -1;
        });
    }
    for (auto& t : clients) t.join();
    for (int i = 0; i < kUploads; ++i) EXPECT_EQ(status[i], 200) << "upload " << i;
    // The previews render in the background, and the editor keeps only the newest of them (the
    // oldest go as new ones come): wait until none is being written and their number has not
    // changed for three seconds.
    auto c = server_->Client();
    // Starting from -1 keeps the first scan from counting as unchanged, even when it finds no
    // previews.
    int last = -1, steady = 0;
    // Six unchanged scans half a second apart make the three seconds; 360 scans cap the wait at
    // about three minutes, after which the checks run on the last count.
    for (int tries = 0; tries < 360 && steady < 6; ++tries) {
        int made = 0;
        bool writing = false;
        for (const auto& e : fs::directory_iterator(server_->TmpDir())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("burst", 0) != 0) continue;
            // An unfinished preview ends in ".tmp" and is not counted as made, but it resets the
            // steady count even if the number of finished ones is the same.
            if (name.ends_with(".tmp")) writing = true;
            else if (name.ends_with("3d.png")) made++;
        }
        steady = (!writing && made == last) ? steady + 1 : 0;
        last = made;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ExpectServing("burst");
    // Also those of uploads pushed out before their render had run: they are not written later.
    EXPECT_LE(last, int(web::kKeptPreviews)) << "previews kept after the burst";
    // The peak covers the whole life of the process, so requests served before the burst are
    // included.
    const std::uint64_t peak = PeakResident(server_->Pid());
    RecordProperty("peak_resident_mb", std::to_string(peak >> 20));
    EXPECT_GT(peak, 0u);
    // AddressSanitizer adds shadow memory and holds back freed blocks, which swells the resident
    // size, so the limit of 1 GiB applies to builds without it.
    if (!kAddressSanitizer) {
        EXPECT_LT(peak, 1ull << 30) << "peak resident size " << (peak >> 20) << " MB";
    }
}

}  // namespace
}  // namespace stiltwork::testing
