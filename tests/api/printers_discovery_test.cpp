// Network discovery through the real process, every packet on this machine: the process is
// started with STILTWORK_SSDP_TARGET naming the stand-in host's loopback SSDP port, so its search
// goes there by unicast and mDNS stays off; nothing reaches the real network.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "api/printers_hosts.hpp"
#include "support/server_process.hpp"

namespace stiltwork::testing {
namespace {

TEST(PrinterDiscovery, SSDPFindsTheHostAndNetworkFileReplacesTheSearch) {
    NamedHost found("Vatrix Found", "uuid-found");
    ServerProcess server;
    const std::string target = "127.0.0.1:" + std::to_string(found->SSDPPort());
    ASSERT_EQ(::setenv("STILTWORK_SSDP_TARGET", target.c_str(), 1), 0);
    try {
        server.Start();
    } catch (...) {
        ::unsetenv("STILTWORK_SSDP_TARGET");
        throw;
    }
    ::unsetenv("STILTWORK_SSDP_TARGET");

    auto res = server.Client()->Get("/api/editor/v1/printer/list");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto p = FindPrinter(nlohmann::json::parse(res->body)["printers_array"], "uuid-found");
    ASSERT_FALSE(p.is_null()) << res->body;
    EXPECT_EQ(p["ip"], "127.0.0.1");
    EXPECT_EQ(p["port"], std::to_string(found->Port()));
    EXPECT_EQ(p["Type"], 4);
    EXPECT_EQ(p["Config"]["Name"], "Vatrix Found");
    EXPECT_EQ(CountOf(Requests(*found), "GET /json/db/machine.json"), 1);

    // With addresses in network.json the search is not made: only the listed host is asked.
    NamedHost listed("Vatrix Listed", "uuid-listed");
    WriteFile(server.WorkDir() / "network.json", nlohmann::json{listed->Host()}.dump());
    res = server.Client()->Get("/api/editor/v1/printer/list");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto list = nlohmann::json::parse(res->body)["printers_array"];
    EXPECT_FALSE(FindPrinter(list, "uuid-listed").is_null()) << list;
    EXPECT_FALSE(FindPrinter(list, "uuid-found").is_null()) << "a stored record stays";
    EXPECT_EQ(CountOf(Requests(*found), "GET /json/db/machine.json"), 1);

    // An empty list in network.json means: search the network again.
    WriteFile(server.WorkDir() / "network.json", "[]");
    ASSERT_EQ(server.Client()->Get("/api/editor/v1/printer/list")->status, 200);
    EXPECT_EQ(CountOf(Requests(*found), "GET /json/db/machine.json"), 2);
}

}  // namespace
}  // namespace stiltwork::testing
