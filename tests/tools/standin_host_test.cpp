// The stand-in printer host on its own: the five requests, the upload store and report, and the
// SSDP answer a discovery search relies on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/slice_standin.hpp"

namespace stiltwork::testing {
namespace {

TEST(StandinHost, AnswersTheHostRequestsAndKeepsUploads) {
    TempDir files;
    WriteFile(files / "profiles.json", R"([{"ProfileID":7,"Title":"Grey"}])");
    WriteFile(files / "mask.png", "MASKBYTES");
    StandinHost host({"--profiles", (files / "profiles.json").string(), "--mask", (files / "mask.png").string(),
                      "--estimate", "12 min"});
    auto c = host.Client();

    // No --machine is given, so the built-in configuration answers.
    auto machine = nlohmann::json::parse(c->Get("/json/db/machine.json")->body);
    EXPECT_EQ(machine["ProjectorWidth"], 2560);
    EXPECT_EQ(nlohmann::json::parse(c->Get("/json/db/profiles.json")->body)[0]["ProfileID"], 7);
    // The route needs both path parts but ignores their values: the answer is the --estimate text.
    EXPECT_EQ(c->Get("/estimate/7/12.5")->body, "12 min");
    EXPECT_EQ(c->Get("/static/plates/mask.png")->body, "MASKBYTES");

    // A plate name that tries to leave the store is kept under its base name inside it.
    httplib::MultipartFormDataItems form{{"Path", "../../evil", "", ""},
                                         {"ProfileID", "7", "", ""},
                                         {"ZipFile", "PKZIP", "../../evil.vatrix", "application/zip"}};
    ASSERT_EQ(c->Post("/plate/add", form)->status, 200);
    auto plates = nlohmann::json::parse(c->Get("/plates")->body);
    ASSERT_EQ(plates.size(), 1u);
    // Path is reported just as it was sent; only the stored file name is cut down, from
    // ../../evil.vatrix to evil.vatrix.
    EXPECT_EQ(plates[0]["Path"], "../../evil");
    EXPECT_EQ(plates[0]["ProfileID"], "7");
    // The host writes and closes the file before it answers, so the content is whole once the post
    // has returned.
    EXPECT_EQ(ReadFile(host.Plates() / "evil.vatrix"), "PKZIP");
}

TEST(StandinHost, AnswersAnSSDPSearchForTheRootDevice) {
    StandinHost host;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // UDP may lose the search or its answer. After 5 seconds recv gives up with -1, where it would
    // otherwise block the test for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(host.SSDPPort()));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // The host stays silent unless the datagram begins with M-SEARCH and names upnp:rootdevice or
    // ssdp:all.
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
        "ST: upnp:rootdevice\r\n\r\n";
    ::sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buf[2048];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    // The socket is closed before this check because a failed ASSERT returns from the test at
    // once.
    ASSERT_GT(n, 0);
    // recv adds no terminating zero, so n has to bound the text.
    std::string answer(buf, std::size_t(n));
    EXPECT_NE(answer.find("Vatrix"), std::string::npos);
    EXPECT_NE(answer.find("LOCATION: http://" + host.Host() + "/"), std::string::npos) << answer;
}

}  // namespace
}  // namespace stiltwork::testing
