// Preview pictures through the real process: /mesh/preview renders in the background and
// /preview/mesh/:id serves the picture; /parse/mesh starts the same render for uploads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "api/slice_requests.hpp"
#include "geometry/shapes.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;

// The eight bytes every PNG file begins with. They contain no zero byte, so an ordinary C string
// can hold them for starts_with.
constexpr const char* kPNGSignature = "\x89PNG\r\n\x1a\n";

// One server process serves all the tests of the suite, so each test uses task ids of its own; a
// picture left under a reused id would satisfy the wait too early.
class Preview : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() { delete server_; }

    // The picture of id once the background render has written it (empty when it never came).
    static std::string WaitForPicture(const std::string& id, double seconds = 30) {
        // The steady clock keeps the time limit right even if the system time is changed during
        // the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            auto res = server_->Client()->Get("/api/editor/v1/preview/mesh/" + id);
            // Any other status, or no response at all, counts as not ready yet and is tried again.
            // A failed render therefore looks the same as a slow one, which is why callers print
            // the server's output when the result is empty.
            if (res && res->status == 200) return res->body;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }

    static ServerProcess* server_;
};

ServerProcess* Preview::server_ = nullptr;

TEST_F(Preview, MeshPreviewAnswersAtOnceAndThePictureFollows) {
    auto c = server_->Client();
    // No picture exists under this id yet, so the one found later must come from the request
    // below.
    EXPECT_EQ(c->Get("/api/editor/v1/preview/mesh/cube1")->status, 404);
    geometry::Mesh cube = geometry::testing::Cube({0, 0, 0}, {20, 10, 5});
    httplib::MultipartFormDataItems form{{"input", RawPacked(cube), "mesh.bin", "application/binary"}};
    auto res = c->Post("/api/editor/v1/mesh/preview?id=cube1", form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "OK");
    std::string png = WaitForPicture("cube1");
    ASSERT_FALSE(png.empty()) << server_->Output();
    EXPECT_TRUE(png.starts_with(kPNGSignature));
    // The picture's height map lies beside it in the temporary directory.
    EXPECT_GT(fs::file_size(server_->TmpDir() / "cube13d.png.meta"), 5u);
}

TEST_F(Preview, UploadedModelGetsItsPreview) {
    auto c = server_->Client();
    httplib::MultipartFormDataItems form{
        {"file", ReadFile(OcctModel("head.stl")), "head.stl", "application/octet-stream"}};
    auto res = c->Post("/api/editor/v1/parse/mesh?id=head1", form);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    std::string png = WaitForPicture("head1");
    ASSERT_FALSE(png.empty()) << server_->Output();
    EXPECT_TRUE(png.starts_with(kPNGSignature));
}

TEST_F(Preview, BadMeshesAndIdsAreRefused) {
    auto c = server_->Client();
    // The length 11 is given because the text contains zero bytes, at which a plain C string would
    // end. The first four bytes announce 5 bytes of indices, which is not a whole number of 4-byte
    // indices.
    httplib::MultipartFormDataItems bad{
        {"input", std::string("\x05\0\0\0garbage", 11), "mesh.bin", "application/binary"}};
    auto res = c->Post("/api/editor/v1/mesh/preview?id=bad1", bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_TRUE(nlohmann::json::parse(res->body).contains("message")) << res->body;
    // An id that would leave the temporary directory names no picture.
    res = c->Get("/api/editor/v1/preview/mesh/..%2F..%2Fetc%2Fpasswd");
    ASSERT_TRUE(res);
    EXPECT_NE(res->status, 200);
    geometry::Mesh cube = geometry::testing::Cube();
    httplib::MultipartFormDataItems form{{"input", RawPacked(cube), "mesh.bin", "application/binary"}};
    // The mesh is a valid cube this time, so the refusal can only come from the id.
    res = c->Post("/api/editor/v1/mesh/preview?id=..%2Fescape", form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(c->Get("/api/editor/v1/progress/none")->status, 200);  // still serving
}

}  // namespace
}  // namespace stiltwork::testing
