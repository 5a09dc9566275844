/*
 * Collects the addresses of possible printers and of this machine. DiscoverHosts tries its sources
 * in order: a usable host file ends the search at once, otherwise mDNS runs and then SSDP, and
 * their hosts are merged without duplicates. Each SSDP answer passes through HeaderValue and
 * LocationHost before it counts as a host. FindIPs and GetOutboundIP stand apart from the search
 * and only read local network state. Nothing is shared between calls, but the searches block the
 * caller while they wait.
 */
#include "printers/discovery.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"

namespace stiltwork::printers {

namespace {

constexpr int kSSDPLocalPort = 12218;
// The two waits run one after the other, so DiscoverHosts can block for about six seconds.
constexpr int kSSDPWaitMillis = 3000;
constexpr int kMDNSWaitMillis = 3000;

// Keeps the order in which hosts were first seen. Empty strings are dropped here, so callers can
// pass on the result of LocationHost unchecked.
void AddDistinct(std::vector<std::string>& list, const std::string& host) {
    if (!host.empty() && std::find(list.begin(), list.end(), host) == list.end()) list.push_back(host);
}

std::string Lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value of a header in an HTTP-like answer, matched without regard to case.
std::string HeaderValue(const std::string& answer, const std::string& name) {
    // Lowering keeps the length, so an offset found in the lowered copy is valid in the answer,
    // whose value keeps its own case.
    const std::string lower = Lower(answer);
    // Appended piece by piece: "\n" + text trips GCC 12's -Wrestrict false alarm.
    std::string key = "\n";
    key += Lower(name);
    key += ':';
    // The leading newline ties the match to the start of a line: "Location" is not found inside
    // "X-Location:".
    auto at = lower.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    auto end = answer.find_first_of("\r\n", at);
    std::string value = answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // For a blank value this erases everything; the next line then computes npos + 1 = 0 and
    // erases nothing from an empty string.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
}

// A socket for the search: the usual local port, or any port when another search holds it.
int SearchSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) Fail("SSDP socket: {}", std::strerror(errno));
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kSSDPLocalPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // Port 0 lets the system choose a free port.
        local.sin_port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            // errno is saved first because close may overwrite it.
            int err = errno;
            ::close(fd);
            Fail("SSDP bind: {}", std::strerror(err));
        }
    }
    return fd;
}

// Nothing means "search the network": a missing, unreadable or empty list gives that answer, so a
// returned list has at least one entry.
std::optional<std::vector<std::string>> NetworkFileHosts() {
    if (!std::filesystem::exists(kNetworkFile)) return std::nullopt;
    std::vector<std::string> hosts;
    try {
        settings::Load(kNetworkFile, hosts);
    } catch (const std::exception& e) {
        log::Add("Discovery", log::Error, "cannot read network.json", e.what());
        return std::nullopt;
    }
    if (hosts.empty()) return std::nullopt;
    return hosts;
}

}  // namespace

SSDPTarget SSDPSearchTarget() {
    SSDPTarget target;
    const char* env = std::getenv(kSSDPTargetVariable);
    if (!env || !*env) return target;
    // A hook that cannot be read must not fall back to the real network's multicast group.
    const std::string text = env;
    const auto colon = text.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
    if (colon == std::string::npos || port <= 0 || port > 65535)
        Fail("{} \"{}\" is not address:port", kSSDPTargetVariable, text);
    target.address = text.substr(0, colon);
    target.port = port;
    return target;
}

std::string LocationHost(std::string location) {
    const std::string tail = "device.xml";
    if (location.size() >= tail.size() && location.compare(location.size() - tail.size(), tail.size(), tail) == 0)
        location.resize(location.size() - tail.size());
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        auto slash = location.find('/', start);
        // At the last piece slash is npos; the huge count is cut by substr to what remains.
        pieces.push_back(location.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return pieces.size() < 3 ? std::string() : pieces[2];
}

// Sends one request and listens until the time is up, since the number of devices that will answer
// is unknown. The socket is closed on each failure path before Fail throws.
std::vector<std::string> SearchSSDP(const SSDPTarget& target, int waitMillis) {
    int fd = SearchSocket();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(target.port));
    if (::inet_pton(AF_INET, target.address.c_str(), &to.sin_addr) != 1) {
        ::close(fd);
        Fail("SSDP search address {} is not an IPv4 address", target.address);
    }
    // MX is in whole seconds and at least 1: a wait of 3000 ms gives 3, one of 500 ms gives 1. The
    // empty line ends the request.
    const std::string search = fmt::format(
        "M-SEARCH * HTTP/1.1\r\nHOST: {}:{}\r\nMAN: \"ssdp:discover\"\r\nMX: {}\r\nST: upnp:rootdevice\r\n\r\n",
        target.address, target.port, std::max(1, waitMillis / 1000));
    if (::sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        int err = errno;
        ::close(fd);
        Fail("SSDP search: {}", std::strerror(err));
    }
    std::vector<std::string> hosts;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMillis);
    char buf[4096];
    for (;;) {
        // The remaining time is worked out anew each round, so a stream of answers cannot extend
        // the search.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll returns to the deadline test above.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        // The length is passed because a datagram has no terminating zero.
        std::string answer(buf, static_cast<size_t>(n));
        if (Lower(HeaderValue(answer, "Server")).find("vatrix") == std::string::npos) continue;
        AddDistinct(hosts, LocationHost(HeaderValue(answer, "Location")));
    }
    ::close(fd);
    return hosts;
}

std::optional<std::vector<std::string>> DiscoverHosts() {
    if (auto fixed = NetworkFileHosts()) return fixed;
    std::vector<std::string> hosts;
    // A search aimed at one address (tests) stays off multicast altogether.
    const char* hook = std::getenv(kSSDPTargetVariable);
    // An empty variable counts as unset, as in SSDPSearchTarget.
    if (!hook || !*hook) {
        try {
            for (auto& h : SearchMDNS(kMDNSWaitMillis)) AddDistinct(hosts, h);
        } catch (const std::exception& e) {
            log::Add("Discovery", log::Error, "MDNS Error", e.what());
        }
    }
    try {
        // The target is read inside the try, so a malformed variable also ends in the empty
        // optional, even if mDNS has found hosts.
        for (auto& h : SearchSSDP(SSDPSearchTarget(), kSSDPWaitMillis)) AddDistinct(hosts, h);
    } catch (const std::exception& e) {
        log::Add("Discovery", log::Error, "SSDP Error", e.what());
        return std::nullopt;
    }
    return hosts;
}

std::vector<std::string> FindIPs() {
    std::vector<std::string> ips;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return ips;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface can be listed without an address.
        if (!a->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* in6 = &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
            if (!IN6_IS_ADDR_V4MAPPED(in6)) continue;
            ::inet_ntop(AF_INET, in6->s6_addr + 12, text, sizeof text);
        } else {
            continue;
        }
        std::string ip = text;
        if (ip == "0.0.0.0" || ip.rfind("127.", 0) == 0) continue;
        AddDistinct(ips, ip);
    }
    ::freeifaddrs(list);
    return ips;
}

std::string GetOutboundIP() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // connect needs a port, but its value does not matter here.
    to.sin_port = htons(80);
    ::inet_pton(AF_INET, "8.8.8.8", &to.sin_addr);
    std::string ip;
    // Connecting a UDP socket only picks a route; nothing is sent.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        // After connect, the socket's own name holds the source address the system chose for that
        // route.
        sockaddr_in local{};
        socklen_t len = sizeof local;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            ip = text;
    }
    ::close(fd);
    return ip;
}

}  // namespace stiltwork::printers
