// Multi-material slicing through the real process: two meshes with two profiles in one plate
// directory, the static variant's machine.json and description.txt, merging of meshes that share
// a profile, and the refusals of the MessagePack request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "api/slice_requests.hpp"
#include "slicer/slice_support.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;

// Packs a box of 4 × 4 mm footprint, standing on z = 0 with its near corner at the given x, into
// the bytes a client posts. They are copied into a binary_t so that the MessagePack encoder writes
// them as binary, not as a text string.
nlohmann::json::binary_t Box(float height, float x) {
    slicer::testmesh::Builder b;
    b.Box({x, 0, 0}, {x + 4, 4, height});
    std::string bytes = RawPacked(b.Done());
    return nlohmann::json::binary_t(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Builds the MessagePack request body. The count follows the buffers alone, so a profile list of
// another length gives an inconsistent request, which the refusal test relies on.
std::string Body(std::vector<nlohmann::json::binary_t> buffers, std::vector<nlohmann::json> profiles) {
    nlohmann::json doc{{"config", Machine(400, 300, 50)},
                       {"count", std::uint32_t(buffers.size())},
                       {"buffers", nlohmann::json::array()},
                       {"profiles", profiles}};
    // The buffers came in by value, so their bytes can be moved into the document instead of
    // copied.
    for (auto& b : buffers) doc["buffers"].push_back(nlohmann::json::binary(std::move(b)));
    auto bytes = nlohmann::json::to_msgpack(doc);
    return std::string(bytes.begin(), bytes.end());
}

// One server process serves the whole suite, and every request carries the same task id, so the
// tests tell their results apart by the plate directory in each answer.
class SliceMulti : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() { delete server_; }
    static httplib::Result Post(const std::string& route, const std::string& body) {
        return server_->Client()->Post("/api/editor/v1" + route + "?id=multi", body, "application/msgpack");
    }
    static ServerProcess* server_;
};
ServerProcess* SliceMulti::server_ = nullptr;

// Layers 0.05 mm: boxes of 1.5 mm and 2.5 mm have 30 and 50 layers.
TEST_F(SliceMulti, TwoMaterialsShareOnePlateDirectory) {
    auto res =
        Post("/slice/multi", Body({Box(1.5f, 0), Box(2.5f, 10)}, {Profile(1, "Red", 50), Profile(2, "Blue", 50)}));
    ASSERT_EQ(res->status, 200) << res->body;
    auto answer = nlohmann::json::parse(res->body);
    const fs::path dir = answer["path"].get<std::string>();
    // The taller box sets the count: 2.5 / 0.05 = 50, answered as a string.
    EXPECT_EQ(answer["layerCount"], "50");
    // The first material keeps plain file names and ends at its own top, layer 30; the second
    // carries the suffix -1 and runs to layer 50.
    EXPECT_TRUE(fs::exists(dir / "30.png"));
    EXPECT_FALSE(fs::exists(dir / "31.png"));
    EXPECT_TRUE(fs::exists(dir / "50-1.png"));
    for (const char* name : {"plate.json", "plate-1.json", "profile.json", "profile-1.json", "options-1.json"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir / "description.txt"));
}

TEST_F(SliceMulti, StaticVariantDescribesEveryLayer) {
    auto res = Post("/slice/multi/static",
                    Body({Box(1.5f, 0), Box(2.5f, 10)}, {Profile(1, "Red", 50), Profile(2, "Blue", 50)}));
    ASSERT_EQ(res->status, 200) << res->body;
    const fs::path dir = nlohmann::json::parse(res->body)["path"].get<std::string>();
    // Here every image is named layer-material with materials counted from 1, so the second
    // material's last image is 50-2 and no plain name exists.
    EXPECT_TRUE(fs::exists(dir / "1-1.png"));
    EXPECT_TRUE(fs::exists(dir / "50-2.png"));
    EXPECT_FALSE(fs::exists(dir / "1.png"));
    EXPECT_EQ(nlohmann::json::parse(ReadFile(dir / "machine.json"))["ProjectorWidth"], 400);
    const std::string text = ReadFile(dir / "description.txt");
    std::vector<std::string> lines;
    // Splits at CRLF. After the last piece, next is the text size, so at passes it and the loop
    // ends. A line end after the last layer would add an empty piece and make 51.
    for (size_t at = 0, next; at <= text.size(); at = next + 2) {
        next = text.find("\r\n", at);
        if (next == std::string::npos) next = text.size();
        lines.push_back(text.substr(at, next - at));
    }
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[0], "Layer 1 using following profiles: Red - Blue - ");
    EXPECT_EQ(lines[29], "Layer 30 using following profiles: Red - Blue - ");
    // Index 30 is layer 31, the first above the 1.5 mm box, so only Blue is left.
    EXPECT_EQ(lines[30], "Layer 31 using following profiles: Blue - ");
    EXPECT_EQ(lines[49], "Layer 50 using following profiles: Blue - ");
}

TEST_F(SliceMulti, MeshesOfOneProfileAreOneMaterial) {
    auto res =
        Post("/slice/multi", Body({Box(1.5f, 0), Box(2.5f, 10)}, {Profile(4, "Red", 50), Profile(4, "Red", 50)}));
    ASSERT_EQ(res->status, 200) << res->body;
    const fs::path dir = nlohmann::json::parse(res->body)["path"].get<std::string>();
    // The 50-layer box is the second mesh, so an unsuffixed 50.png shows that it joined the first
    // one's material.
    EXPECT_TRUE(fs::exists(dir / "50.png"));
    EXPECT_FALSE(fs::exists(dir / "1-1.png"));
    EXPECT_FALSE(fs::exists(dir / "plate-1.json"));
}

TEST_F(SliceMulti, RefusesInconsistentOrUndecodableRequests) {
    struct Case {
        std::string body, message;
    };
    // In turn: three profiles for two meshes, a body opening with 0xC1, a byte MessagePack never
    // uses, and a well-formed request whose mesh is just three bytes.
    const Case cases[] = {
        {Body({Box(1, 0), Box(1, 10)}, {Profile(1, "A", 50), Profile(2, "B", 50), Profile(3, "C", 50)}),
         "input length should be consistent"},
        {"\xc1 not msgpack", "unmarshal failed: "},
        {Body({nlohmann::json::binary_t(std::vector<std::uint8_t>{1, 2, 3})}, {Profile(1, "A", 50)}),
         "mesh could not be parsed: "},
    };
    for (const auto& c : cases) {
        auto res = Post("/slice/multi", c.body);
        ASSERT_EQ(res->status, 500);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the detail after it open.
        EXPECT_EQ(nlohmann::json::parse(res->body)["message"].get<std::string>().rfind(c.message, 0), 0u) << res->body;
    }
}

}  // namespace
}  // namespace stiltwork::testing
