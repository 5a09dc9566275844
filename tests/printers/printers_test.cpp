#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/job.hpp"
#include "io/zip_bytes.hpp"
#include "printers/discovery.hpp"
#include "printers/registry.hpp"
#include "printers/remote.hpp"
#include "support/paths.hpp"

namespace stiltwork::printers {
namespace {

using stiltwork::testing::TempDir;
using stiltwork::testing::WriteFile;

// Runs a test body with the working directory in a fresh folder (the registry lives there).
class InFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // Runs before dir_ is destroyed, so the process has left the temporary folder by the time it
    // is removed.
    void TearDown() override { std::filesystem::current_path(old_); }
    TempDir dir_;
    std::filesystem::path old_;
};

Printer Record(std::string uuid, std::uint8_t type, std::string name) {
    Printer p;
    p.UUID = std::move(uuid);
    p.Type = type;
    p.name = std::move(name);
    return p;
}

TEST(PrinterMerge, ProtectionAndTypes) {
    struct Case {
        std::uint8_t stored, incoming;
        bool protect;
        std::string name;  // the name that stays
        std::uint8_t type;
    } cases[] = {
        {kKept, 1, true, "old", kKept},                   // predefined record does not overwrite a kept one
        {kKept, kKept, true, "new", kKept},               // ...unless it is kept itself
        {kKept, kDiscovered, false, "new", kDiscovered},  // discovery or add does
        {kDetails, kRefresh, false, "new", kDetails},     // a refresh takes the stored type
        {kDetails, 1, true, "new", 1},
    };
    for (const auto& c : cases) {
        std::vector<Printer> list{Record("u1", c.stored, "old")};
        Merge(list, {Record("u1", c.incoming, "new")}, c.protect);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, c.name) << int(c.stored) << "/" << int(c.incoming);
        EXPECT_EQ(list[0].Type, c.type) << int(c.stored) << "/" << int(c.incoming);
    }
    std::vector<Printer> list{Record("u1", 3, "a")};
    Merge(list, {Record("", 3, "b"), Record("", 3, "c"), Record("u2", 3, "d")}, false);
    EXPECT_EQ(list.size(), 4u);  // empty and unknown identities are appended
}

TEST(PrinterRecord, IdentityAndSizes) {
    plate::Configuration config;
    config.Name = "ab";
    config.ProjectorWidth = 2000;
    config.ProjectorHeight = 1000;
    config.XYRes = 50;
    config.LeadscrewPitch = 2;
    config.MotorDegree = 1.8;
    config.MicroStep = 16;
    config.ZAxisHeight = 160000;
    Printer p = MakePrinter("10.0.0.5:8080", config, {}, kDiscovered);
    // The UUID is the name's bytes in hex: 'a' is 0x61 and 'b' is 0x62.
    EXPECT_EQ(p.UUID, "6162");
    EXPECT_EQ(p.ip, "10.0.0.5");
    EXPECT_EQ(p.port, "8080");
    // Pixels times XYRes in microns gives millimetres: 2000 * 50 / 1000 = 100 wide and 1000 * 50 /
    // 1000 = 50 high.
    EXPECT_DOUBLE_EQ(p.Width, 100);
    EXPECT_DOUBLE_EQ(p.Height, 50);
    // A turn is 360 / 1.8 * 16 = 3200 microsteps, so 160000 steps are 50 turns, and at a pitch of
    // 2 that makes 100.
    EXPECT_DOUBLE_EQ(p.Depth, 100);
    EXPECT_TRUE(p.Online);
    EXPECT_EQ(nlohmann::json(p)["Config"]["Name"], "ab");
}

TEST(SSDPLocation, HostPart) {
    EXPECT_EQ(LocationHost("http://10.0.0.5:80/device.xml"), "10.0.0.5:80");
    EXPECT_EQ(LocationHost("http://10.0.0.5:80/description.xml"), "10.0.0.5:80");
    EXPECT_EQ(LocationHost("10.0.0.5:80"), "");
}

TEST(Durations, FormatAndLocalEstimate) {
    // 3725 is 1 * 3600 + 2 * 60 + 5.
    EXPECT_EQ(FormatDuration(3725), "01:02:05");
    EXPECT_EQ(FormatDuration(0), "00:00:00");
    // Hours are not cut to two digits and do not roll over into days.
    EXPECT_EQ(FormatDuration(360000 + 61), "100:01:01");
    plate::profile::Struct profile;
    profile.Depth = 50;
    profile.CureTime = 2.5;
    EXPECT_EQ(LocalEstimate(profile, 10), 2000);
    EXPECT_EQ(FormatDuration(LocalEstimate(profile, 10)), "00:33:20");
    // A layer depth of zero gives an estimate of zero, so callers get a usable number for a
    // profile that was not filled in.
    profile.Depth = 0;
    EXPECT_EQ(LocalEstimate(profile, 10), 0);
}

TEST(UploadProgress, ShareOfTheFolderAfterTheFirstTenth) {
    jobs::Job share("progress-share", "send");
    ProgressWriter progress(1000, jobs::Progress(share));
    struct Step {
        std::size_t bytes;
        int percent;
    } steps[] = {{100, 19}, {400, 55}, {499, 99}, {2000, 100}};  // packages can outgrow the folder
    for (const auto& s : steps) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        progress.Write(s.bytes);
        EXPECT_EQ(share.Read().Percent, s.percent) << progress.Written();
    }
    // The first write reports; later ones within the update period do not.
    jobs::Job slowJob("progress-slow", "send");
    ProgressWriter slow(1000, jobs::Progress(slowJob), std::int64_t(3600) * 1000000000);
    slow.Write(100);
    slow.Write(400);
    EXPECT_EQ(slowJob.Read().Percent, 19);
}

TEST_F(InFolder, OverlappingAddsKeepEveryPrinter) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Thread t adds t * 100 to t * 100 + 24, so the 100 identities are distinct and a
            // missing one means that one add overwrote another's save.
            for (int i = 0; i < 25; ++i) PrinterAdd(Record(std::to_string(t * 100 + i), 3, "p"));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(LoadRegistry().size(), 100u);
    // The returned list and the registry loaded again afterwards must agree, so the deletion has
    // to reach the disk.
    EXPECT_EQ(DeletePrinter("7").size(), 99u);
    EXPECT_EQ(LoadRegistry().size(), 99u);
    EXPECT_FALSE(std::filesystem::exists("db/printers.json.tmp"));
}

// A UDP responder on loopback that answers any search like a printer host (and one that does not).
TEST(SSDPSearch, FindsHostsOnLoopback) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread responder([fd] {
        char buf[2048];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        if (::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen) <= 0) return;
        for (const char* answer :
             {"HTTP/1.1 200 OK\r\nserver: Linux UPnP/1.0 VATRIX/2\r\nlocation: "
              "http://127.0.0.1:8111/device.xml\r\n\r\n",
              "HTTP/1.1 200 OK\r\nSERVER: Linux UPnP/1.0 Other/2\r\nLOCATION: http://127.0.0.1:8222/device.xml\r\n\r\n",
              "HTTP/1.1 200 OK\r\nSERVER: Vatrix\r\nLOCATION: http://127.0.0.1:8111/device.xml\r\n\r\n"})
            ::sendto(fd, answer, std::strlen(answer), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    });
    auto hosts = SearchSSDP({"127.0.0.1", ntohs(addr.sin_port)}, 500);
    responder.join();
    ::close(fd);
    EXPECT_EQ(hosts, std::vector<std::string>{"127.0.0.1:8111"});
}

TEST_F(InFolder, SSDPTargetHookNeverFallsBackToMulticast) {
    struct Case {
        const char* value;
        bool valid;
        std::string address;
        int port;
    } cases[] = {
        {"127.0.0.1:41000", true, "127.0.0.1", 41000},
        {"", true, "239.255.255.250", 1900},  // unset: the multicast group
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:x", false, "", 0},
    };
    // An empty value counts as unset. The refused values lack a port, give port 0, or give one
    // that is not a number. DiscoverHosts is called for refused values alone, so the test sends no
    // search to the multicast group.
    for (const auto& c : cases) {
        ::setenv(kSSDPTargetVariable, c.value, 1);
        if (c.valid) {
            EXPECT_EQ(SSDPSearchTarget().address, c.address) << c.value;
            EXPECT_EQ(SSDPSearchTarget().port, c.port) << c.value;
        } else {
            EXPECT_THROW(SSDPSearchTarget(), Error) << c.value;
            // The search fails as a whole: nothing is sent anywhere, no host is probed.
            EXPECT_FALSE(DiscoverHosts().has_value()) << c.value;
        }
    }
    ::unsetenv(kSSDPTargetVariable);
}

// A host that records what /plate/add received and answers with the given status.
struct UploadHost {
    // The handler runs on the server's thread and fills the fields before the answer goes out, so
    // a test reads them once SliceSend has returned. The constructor returns only when the server
    // is running, so the first upload finds it listening.
    explicit UploadHost(int status) {
        server.Post("/plate/add", [this, status](const httplib::Request& req, httplib::Response& res) {
            path = req.get_file_value("Path").content;
            profile = req.get_file_value("ProfileID").content;
            fileName = req.get_file_value("ZipFile").filename;
            zip = req.get_file_value("ZipFile").content;
            res.status = status;
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stop() makes the listening call return. Without the join, destroying a thread that is still
    // joinable would end the program.
    ~UploadHost() {
        server.stop();
        thread.join();
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string path, profile, fileName, zip;
};

TEST(SliceSend, StreamsThePlateAndReportsRefusals) {
    TempDir plate;
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
    WriteFile(plate.path() / "0.png", big);
    WriteFile(plate.path() / "1.png", "layer");
    {
        UploadHost host(200);
        jobs::Job sent("send-ok", "send");
        auto answer = SliceSend(plate.path(), host.Host(), 3, "part/a", jobs::Progress(sent));
        EXPECT_EQ(answer["file"], "part/a");
        EXPECT_EQ(host.path, "part/a");
        EXPECT_EQ(host.profile, "3");
        EXPECT_EQ(host.fileName, "a.vatrix");
        auto entries = io::ZipBytes(host.zip).Names();
        EXPECT_NE(std::find(entries.begin(), entries.end(), "0.png"), entries.end());
        EXPECT_NE(std::find(entries.begin(), entries.end(), "1.png"), entries.end());
        EXPECT_EQ(sent.Read().Percent, 100);
        // The file is named by the plate name's last element, trailing slashes or not.
        for (auto [name, file] : {std::pair{"part/b/", "b.vatrix"}, {"c", "c.vatrix"}, {"/", "plate.vatrix"}}) {
            SliceSend(plate.path(), host.Host(), 3, name);
            EXPECT_EQ(host.fileName, file) << name;
            EXPECT_EQ(host.path, name);
        }
    }
    {
        UploadHost host(500);
        EXPECT_THROW(SliceSend(plate.path(), host.Host(), 3, "a"), Error);
    }
    for (const char* host : {"127.0.0.1:1", "127.0.0.1", "127.0.0.1:http", "127.0.0.1:99999999999"})
        EXPECT_THROW(SliceSend(plate.path(), host, 3, "a"), Error) << host;
    try {
        SliceSend(plate.path(), "127.0.0.1:http", 3, "a");
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "could not upload file onto printer: printer host 127.0.0.1:http has no valid port");
    }
}

}  // namespace
}  // namespace stiltwork::printers
