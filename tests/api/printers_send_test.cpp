// Sending a sliced plate to a printer host and asking it for a print-time estimate, through the
// real process and stand-in hosts on loopback: what the host receives, the task's progress, a
// host that refuses the upload, plate directories the process did not make, and the estimate
// from the host or, without one, from the resin profile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "api/printers_hosts.hpp"
#include "api/slice_requests.hpp"
#include "io/zip_bytes.hpp"
#include "slicer/slice_support.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;

class PrinterSend : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        host_ = new StandinHost();
        refusing_ = new StandinHost({"--upload-status", "500"});
        server_ = new ServerProcess();
        server_->Start();
        slicer::testmesh::Builder b;
        b.Box({0, 0, 0}, {5, 4, 1.5f});
        SliceTestPlate(*server_->Client(), b.Done(), host_->Host(), "sendplate", dir_, layers_);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete refusing_;
        delete host_;
    }

    // id names the task that the progress route reports on, and path is a plate directory on the
    // server's side, not uploaded content.
    static httplib::Result Send(const StandinHost& host, const std::string& path, const std::string& name,
                                const std::string& id) {
        httplib::MultipartFormDataItems form{{"path", path, "", ""},
                                             {"printer", host.Host(), "", ""},
                                             {"ProfileID", "3", "", ""},
                                             {"name", name, "", ""}};
        return server_->Client()->Post("/api/editor/v1/printer/slice/send?id=" + id, form);
    }
    static nlohmann::json Plates(const StandinHost& host) {
        return nlohmann::json::parse(host.Client()->Get("/plates")->body);
    }

    static StandinHost *host_, *refusing_;
    static ServerProcess* server_;
    static std::string dir_;
    static int layers_;
};
StandinHost* PrinterSend::host_ = nullptr;
StandinHost* PrinterSend::refusing_ = nullptr;
ServerProcess* PrinterSend::server_ = nullptr;
std::string PrinterSend::dir_;
int PrinterSend::layers_ = 0;

TEST_F(PrinterSend, HostReceivesThePlatePackageWithEveryLayer) {
    ASSERT_EQ(layers_, 15);
    auto res = Send(*host_, dir_, "part/a", "send-ok");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, "ZIP file is sent to the remote printer: part/a");

    auto plates = Plates(*host_);
    ASSERT_EQ(plates.size(), 1u) << plates;
    EXPECT_EQ(plates[0]["Path"], "part/a");
    EXPECT_EQ(plates[0]["ProfileID"], "3");
    EXPECT_EQ(plates[0]["File"], "a.vatrix");

    const std::string zip = ReadFile(host_->Plates() / "a.vatrix");
    EXPECT_EQ(plates[0]["Size"], zip.size());
    auto names = io::ZipBytes(zip).Names();
    int layers = 0;
    for (int i = 1; i <= layers_; ++i) layers += std::count(names.begin(), names.end(), std::to_string(i) + ".png");
    EXPECT_EQ(layers, layers_);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::to_string(layers_ + 1) + ".png"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "plate.json"), 1);

    auto progress = server_->Client()->Get("/api/editor/v1/progress/send-ok");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->body, "100");
}

TEST_F(PrinterSend, RefusedUploadIsReportedAsAFailure) {
    auto res = Send(*refusing_, dir_, "refused", "send-refused");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << res->body;
    const std::string message = nlohmann::json::parse(res->body)["message"];
    EXPECT_EQ(message.rfind("could not send sliced file could not upload file onto printer: ", 0), 0u) << message;
    EXPECT_NE(message.find("500"), std::string::npos) << message;
    EXPECT_EQ(CountOf(Requests(*refusing_), "POST /plate/add"), 1);
    // A printer that fails is the network's or the printer's fault: the code says so, and the
    // job's outcome as well.
    EXPECT_EQ(nlohmann::json::parse(res->body)["code"], "io");
    auto details = nlohmann::json::parse(server_->Client()->Get("/api/editor/v1/progress/details/send-refused")->body);
    EXPECT_EQ(details["State"], "failed");
    EXPECT_EQ(details["Code"], "io");

    // A host that is not there at all fails the same way.
    StandinHost gone;
    gone.Stop();
    res = Send(gone, dir_, "gone", "send-gone");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << res->body;
    EXPECT_EQ(nlohmann::json::parse(res->body)["code"], "io");
}

TEST_F(PrinterSend, DirectoriesThisProcessDidNotMakeAreRefused) {
    const fs::path foreign = server_->TmpDir() / "lumo-copy";
    fs::copy(dir_, foreign, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const std::size_t before = Plates(*host_).size();
    for (const std::string& path : {foreign.string(), std::string("/etc"), dir_ + "/../lumo-copy", std::string()}) {
        auto res = Send(*host_, path, "stolen", "send-foreign");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500) << path << " " << res->body;
        EXPECT_EQ(nlohmann::json::parse(res->body)["code"], "bad_input") << path;
    }
    EXPECT_EQ(Plates(*host_).size(), before);
    EXPECT_EQ(CountOf(Requests(*host_), "POST /plate/add"), static_cast<long>(before));
}

TEST_F(PrinterSend, EstimateFromTheHostElseFromTheProfile) {
    StandinHost telling({"--estimate", "02:00:00"});
    StandinHost without({"--estimate", "404 page not found", "--estimate-status", "404"});
    StandinHost gone;
    gone.Stop();
    // At a height of 10 mm and a depth of 50 µm there are 200 layers; 200 × 2.5 s = 500 s, written
    // 00:08:20. The CureTime of 0 in uncured leaves no time to report.
    nlohmann::json profile{{"ProfileID", 3}, {"Depth", 50}, {"CureTime", 2.5}};
    nlohmann::json uncured{{"ProfileID", 3}, {"Depth", 50}, {"CureTime", 0}};
    // A readable profile gives status 200 even when the estimate is empty; 404 is left for
    // requests with neither an estimate from the host nor a usable profile.
    struct Case {
        const StandinHost& host;
        std::string profile;  // empty: no profile part
        int status;
        std::string estimate;
    } cases[] = {
        {telling, "", 200, "02:00:00"},              // the host's text as it is
        {telling, profile.dump(), 200, "02:00:00"},  // ...even with a profile at hand
        {*host_, profile.dump(), 200, "00:08:20"},   // empty answer: 200 layers × 2.5 s (no lift set)
        {gone, profile.dump(), 200, "00:08:20"},     // no host: the same
        {without, profile.dump(), 200, "00:08:20"},  // an error page is no estimate
        {*host_, uncured.dump(), 200, ""},           // nothing to estimate
        {*host_, "", 404, ""},
        {*host_, "{broken", 404, ""},
    };
    auto estimate = [](const StandinHost& host, const std::string& height, const std::string& profile) {
        httplib::MultipartFormDataItems form{
            {"host", host.Host(), "", ""}, {"profileID", "3", "", ""}, {"height", height, "", ""}};
        if (!profile.empty()) form.push_back({"profile", profile, "profile.json", "application/json"});
        return server_->Client()->Post("/api/editor/v1/estimate", form);
    };
    for (const auto& c : cases) {
        auto res = estimate(c.host, "10", c.profile);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.host.Host() << " " << c.profile;
        // The whole object is compared, so an extra key fails too. The inner parentheses keep the
        // comma in the braces from splitting the macro's arguments.
        EXPECT_EQ(nlohmann::json::parse(res->body), (nlohmann::json{{"estimate", c.estimate}}))
            << c.host.Host() << " " << c.profile;
    }
    // Two of the cases name telling and both reach it: a profile in the form does not spare the
    // host the question.
    EXPECT_EQ(CountOf(Requests(telling), "GET /estimate/3/10"), 2);
    // The height reaches the host as the interface wrote it.
    ASSERT_EQ(estimate(telling, "12.3", "")->status, 200);
    EXPECT_EQ(CountOf(Requests(telling), "GET /estimate/3/12.3"), 1) << nlohmann::json(Requests(telling));
}

}  // namespace
}  // namespace stiltwork::testing
