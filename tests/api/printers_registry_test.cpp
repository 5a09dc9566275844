// The printer registry through the real process: hosts listed in "network.json" in its working
// directory, stored records of hosts that stopped answering, details requests, and explicit adds
// and deletes, with "db/printers.json" read back from the working directory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "api/printers_hosts.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

namespace fs = std::filesystem;

// Every test in this suite talks to one server process with one working directory, so what one
// test stores is still there for the next. Each test therefore uses UUIDs of its own and looks its
// records up by UUID instead of counting the whole registry. Answers come over HTTP through Get
// and Add, and Stored reads the file to show that a change was also written to disk.
class PrinterRegistry : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() { delete server_; }

    // Failures here are non-fatal, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. No answer gives null and a body that is not JSON gives a discarded value,
    // neither of which throws, so callers check the result before relying on its shape.
    static nlohmann::json Get(const std::string& route, int status = 200) {
        auto res = server_->Client()->Get("/api/editor/v1" + route);
        if (!res) {
            ADD_FAILURE() << route << ": no answer";
            return nullptr;
        }
        EXPECT_EQ(res->status, status) << route << " " << res->body;
        return nlohmann::json::parse(res->body, nullptr, false);
    }
    // Unlike Get, this parse throws on malformed text, so a half-written registry file fails the
    // test at once.
    static nlohmann::json Stored() {
        return nlohmann::json::parse(ReadFile(server_->WorkDir() / "db/printers.json"))["printers_array"];
    }
    // The field name is a parameter so that a test can send a good record under a part name the
    // route does not read. The result is empty when no answer came, so test it before using its
    // status.
    static httplib::Result Add(const std::string& content, const std::string& field = "file") {
        httplib::MultipartFormDataItems form{{field, content, "printer.json", "application/json"}};
        return server_->Client()->Post("/api/editor/v1/printer/add", form);
    }
    static std::string Detail(const std::string& uuid, const StandinHost& host) {
        return "/printer/detail/" + uuid + "/" + host.Host();
    }

    static ServerProcess* server_;
};
ServerProcess* PrinterRegistry::server_ = nullptr;

TEST_F(PrinterRegistry, ListedHostsAreFetchedAndAStoppedHostKeepsItsRecord) {
    NamedHost one("Vatrix One", "uuid-one"), two("Vatrix Two", "uuid-two");
    // A host whose profiles cannot be read is still a printer; one without a machine
    // configuration is not.
    TempDir files;
    WriteFile(files / "machine.json", HostMachine("Vatrix Bare", "uuid-bare").dump());
    WriteFile(files / "broken.json", "<html>not here</html>");
    StandinHost bare({"--machine", (files / "machine.json").string(), "--profiles", (files / "broken.json").string()});
    StandinHost other({"--machine", (files / "broken.json").string()});
    // Four plain strings in braces make a JSON array. nlohmann builds an object only when every
    // element is itself a pair that starts with a string.
    WriteFile(server_->WorkDir() / "network.json",
              nlohmann::json{one->Host(), two->Host(), bare.Host(), other.Host()}.dump());
    // Predefined records join the registry on every listing.
    fs::create_directories(server_->WorkDir() / "db");
    WriteFile(server_->WorkDir() / "db/printers-predefined.json",
              R"({"printers_array": [{"name": "Preset", "UUID": "uuid-preset", "Type": 1}]})");

    auto list = Get("/printer/list")["printers_array"];
    EXPECT_FALSE(FindPrinter(list, "uuid-preset").is_null()) << list;
    auto bareRecord = FindPrinter(list, "uuid-bare");
    ASSERT_FALSE(bareRecord.is_null()) << list;
    EXPECT_EQ(bareRecord["profiles_array"], nlohmann::json::array());
    // This host never gave a machine configuration and so has no UUID to look for. Its port tells
    // it apart from the others on the same loopback address.
    EXPECT_FALSE(std::any_of(list.begin(), list.end(), [&](auto& p) {
        return p["port"] == std::to_string(other.Port());
    })) << list;
    // The host is held by reference because its port is known only at run time and is compared
    // with the record below.
    struct Expected {
        const NamedHost& host;
        std::string uuid, name;
    } expected[] = {{one, "uuid-one", "Vatrix One"}, {two, "uuid-two", "Vatrix Two"}};
    for (const auto& e : expected) {
        auto p = FindPrinter(list, e.uuid);
        ASSERT_FALSE(p.is_null()) << e.uuid << " " << list;
        EXPECT_EQ(p["name"], e.name);
        EXPECT_EQ(p["ip"], "127.0.0.1");
        EXPECT_EQ(p["port"], std::to_string(e.host->Port()));
        EXPECT_EQ(p["Type"], 4);
        EXPECT_EQ(p["Online"], true);
        EXPECT_DOUBLE_EQ(p["Width"].get<double>(), 128);
        EXPECT_DOUBLE_EQ(p["Height"].get<double>(), 72);
        EXPECT_DOUBLE_EQ(p["Depth"].get<double>(), 100);
        EXPECT_EQ(p["Config"]["Name"], e.name);
        EXPECT_EQ(p["Config"]["ProjectorWidth"], 2560);
        // Fatal, since the next lines index element 0.
        ASSERT_EQ(p["profiles_array"].size(), 1u) << p;
        EXPECT_EQ(p["profiles_array"][0]["Title"], e.name + " grey");
        EXPECT_EQ(p["profiles_array"][0]["ProfileID"], 3);
    }
    // The registry file is the list the answer came from, tab-indented.
    const std::string file = ReadFile(server_->WorkDir() / "db/printers.json");
    // The search text matches only if the key starts a line behind exactly one tab, which compact
    // or space-indented output would not satisfy.
    EXPECT_NE(file.find("\n\t\"printers_array\""), std::string::npos) << file.substr(0, 80);
    EXPECT_FALSE(FindPrinter(Stored(), "uuid-two").is_null());

    // The host stays listed in "network.json", so the next listing asks it again and has to fall
    // back on the record stored by the first one.
    two->Stop();
    list = Get("/printer/list")["printers_array"];
    auto kept = FindPrinter(list, "uuid-two");
    ASSERT_FALSE(kept.is_null()) << list;
    EXPECT_EQ(kept["Config"]["Name"], "Vatrix Two");
    EXPECT_EQ(kept["profiles_array"].size(), 1u);
    EXPECT_EQ(kept["Online"], false) << "it was just asked and did not answer";
    EXPECT_EQ(FindPrinter(list, "uuid-one")["Online"], true);

    struct Case {
        std::string uuid;
        const NamedHost& probed;
        bool online;
        std::string name;
    } cases[] = {
        {"uuid-one", one, true, "Vatrix One"},   // answers as itself: fetched fresh
        {"uuid-two", two, false, "Vatrix Two"},  // stopped: the stored record, offline
        {"uuid-two", one, false, "Vatrix Two"},  // another printer answers at that address
    };
    for (const auto& c : cases) {
        auto p = Get(Detail(c.uuid, *c.probed));
        EXPECT_EQ(p["Online"], c.online) << c.uuid << " " << p;
        EXPECT_EQ(p["name"], c.name) << c.uuid;
        EXPECT_EQ(p["Config"]["Name"], c.name) << c.uuid;
        EXPECT_EQ(p["profiles_array"].size(), 1u) << c.uuid;
    }
    // The same printer had Type 4 when it came from the listing; fetched through a details request
    // it has Type 3.
    EXPECT_EQ(Get(Detail("uuid-one", *one))["Type"], 3);
    // An offline answer leaves the stored record as it was.
    auto stored = FindPrinter(Stored(), "uuid-two");
    // The second listing and two details requests all answered false for this printer, yet the
    // file still says true: being offline is part of the answer and is not written back.
    EXPECT_EQ(stored["Online"], true);
    EXPECT_EQ(stored["Type"], 4);
    // Later tests share this working directory, and their listings would otherwise still pick up
    // these hosts and the preset.
    fs::remove(server_->WorkDir() / "network.json");
    fs::remove(server_->WorkDir() / "db/printers-predefined.json");
}

// A details request without a UUID is how a printer is added by its address: the host is
// fetched and registered; one that cannot be reached is a clear failure, not a crash.
TEST_F(PrinterRegistry, DetailsWithoutUUIDFetchTheHost) {
    NamedHost host("Vatrix Empty", "uuid-empty");
    // The empty UUID leaves two slashes in a row in the route.
    auto p = Get("/printer/detail//" + host->Host());
    EXPECT_EQ(p["UUID"], "uuid-empty");
    EXPECT_EQ(p["Online"], true);
    EXPECT_EQ(p["Type"], 3);
    EXPECT_FALSE(FindPrinter(Stored(), "uuid-empty").is_null());

    // The first address has a port where no printer is expected to answer, the second has no port
    // at all. Both must end in a 500 with a message.
    for (const std::string& address : {std::string("127.0.0.1:1"), std::string("localhost")}) {
        auto failed = Get("/printer/detail//" + address, 500);
        // value() throws on anything but an object, so a body that is not a JSON object has to
        // stop the test here.
        ASSERT_TRUE(failed.is_object()) << address;
        EXPECT_FALSE(failed.value("message", "").empty()) << address << " " << failed;
    }
    EXPECT_TRUE(server_->Running());
}

TEST_F(PrinterRegistry, AddAndDeleteRoundTrip) {
    nlohmann::json printer{{"name", "Added"}, {"ip", "10.0.0.9"}, {"port", "8080"},   {"UUID", "uuid-added"},
                           {"Type", 1},       {"Online", false},  {"Config", nullptr}};
    auto res = Add(printer.dump());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto answer = nlohmann::json::parse(res->body);
    EXPECT_EQ(answer["UUID"], "uuid-added");
    EXPECT_EQ(answer["name"], "Added");
    EXPECT_EQ(answer["Type"], 1);
    auto stored = FindPrinter(Stored(), "uuid-added");
    ASSERT_FALSE(stored.is_null());
    EXPECT_EQ(stored["ip"], "10.0.0.9");

    // Adding the same UUID again replaces the record instead of doubling it.
    printer["name"] = "Renamed";
    ASSERT_EQ(Add(printer.dump())->status, 200);
    auto all = Stored();
    // Counting is needed because FindPrinter returns a single record and would not reveal a
    // duplicate.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& p) { return p["UUID"] == "uuid-added"; }), 1);
    EXPECT_EQ(FindPrinter(all, "uuid-added")["name"], "Renamed");

    // Deleting is a GET whose answer is the list that remains, so the answer and the file are
    // checked separately.
    auto after = Get("/printer/delete/uuid-added")["printers_array"];
    EXPECT_TRUE(FindPrinter(after, "uuid-added").is_null()) << after;
    EXPECT_TRUE(FindPrinter(Stored(), "uuid-added").is_null());

    // Three ways to fail: a valid record under the wrong part name, text that is not JSON, and
    // well-formed JSON whose name is a number instead of a string.
    struct Bad {
        std::string field, content, message;
    } bad[] = {
        {"other", printer.dump(), "reading upload as bytes: no such file"},
        {"file", "{not json", "unmarshal json file error"},
        {"file", R"({"name": 5})", "unmarshal json file error"},
    };
    for (const auto& b : bad) {
        auto r = Add(b.content, b.field);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 500) << b.content;
        EXPECT_NE(nlohmann::json::parse(r->body)["message"].get<std::string>().find(b.message), std::string::npos)
            << r->body;
    }
}

// An add that wrote back a list read before the other client's add would drop that client's
// record, and the lookups at the end would miss it.
TEST_F(PrinterRegistry, OverlappingAddsAllSurvive) {
    constexpr int kClients = 2, kEach = 10;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([c] {
            for (int i = 0; i < kEach; ++i) {
                // The factor of 100 keeps the clients' UUIDs apart as long as kEach is at most
                // 100: client 0 adds overlap-0 to overlap-9, client 1 adds overlap-100 to
                // overlap-109.
                nlohmann::json p{{"name", "p"}, {"UUID", "overlap-" + std::to_string(c * 100 + i)}, {"Type", 3}};
                auto res = Add(p.dump());
                EXPECT_TRUE(res && res->status == 200);
            }
        });
    // The file is read only after all the clients have finished, so no add is still under way.
    for (auto& t : clients) t.join();
    auto all = Stored();
    for (int c = 0; c < kClients; ++c)
        for (int i = 0; i < kEach; ++i)
            EXPECT_FALSE(FindPrinter(all, "overlap-" + std::to_string(c * 100 + i)).is_null()) << c << "/" << i;
}

}  // namespace
}  // namespace stiltwork::testing
