/*
 * Decides whether a "host:port" text leads back to this process's own port on this machine. The
 * port recorded through SetOwnPort is compared first, so a name is resolved only when the ports
 * match. Each resolved address is then tested as loopback or unspecified, and after that against
 * the machine's interfaces. Until a positive port is set, and whenever parsing or a lookup fails,
 * the answer is false.
 */
#include "net/own_endpoint.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <string>

namespace stiltwork::net {

namespace {

std::atomic<int> gOwnPort{0};

// The IPv4 address inside an IPv4 or IPv4-mapped IPv6 address, or false.
bool AsV4(const sockaddr* addr, in_addr& out) {
    if (addr->sa_family == AF_INET) {
        out = reinterpret_cast<const sockaddr_in*>(addr)->sin_addr;
        return true;
    }
    if (addr->sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            // The last 4 of the 16 bytes hold the IPv4 address, already in network order like
            // s_addr.
            std::memcpy(&out, v6.s6_addr + 12, 4);
            return true;
        }
    }
    return false;
}

bool SameAddress(const sockaddr* a, const sockaddr* b) {
    in_addr a4{}, b4{};
    if (AsV4(a, a4) && AsV4(b, b4)) return a4.s_addr == b4.s_addr;
    if (a->sa_family == AF_INET6 && b->sa_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

bool LoopbackOrAny(const sockaddr* addr) {
    in_addr v4{};
    if (AsV4(addr, v4)) {
        const auto h = ntohl(v4.s_addr);
        return (h >> 24) == 127 || h == 0;
    }
    if (addr->sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6);
    }
    return false;
}

bool OnThisMachine(const sockaddr* addr) {
    if (LoopbackOrAny(addr)) return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
        // An interface without an address is listed with a null ifa_addr.
        if (it->ifa_addr != nullptr) found = SameAddress(it->ifa_addr, addr);
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

void SetOwnPort(int port) { gOwnPort = port; }
int OwnPort() { return gOwnPort; }

bool IsOwnEndpoint(std::string_view host) {
    const int own = gOwnPort;
    // The last colon, since IPv6 hosts contain others: "[::1]:8080" splits into "[::1]" and
    // "8080".
    const std::size_t colon = host.rfind(':');
    if (own <= 0 || colon == std::string_view::npos) return false;
    std::string_view portText = host.substr(colon + 1);
    int port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The end check refuses trailing characters such as "80x", which from_chars alone would read
    // as 80.
    if (ec != std::errc() || end != portText.data() + portText.size() || port != own) return false;
    std::string address(host.substr(0, colon));
    // getaddrinfo takes IPv6 literals without brackets.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0) return false;
    bool self = false;
    // One local address among the results is enough.
    for (addrinfo* it = found; it != nullptr && !self; it = it->ai_next) self = OnThisMachine(it->ai_addr);
    ::freeaddrinfo(found);
    return self;
}

}  // namespace stiltwork::net
