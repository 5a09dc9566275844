#pragma once
// Finding printer hosts: the fixed list in "network.json" when it names any, else mDNS
// ("_vatrix._tcp", instances named "…Vatrix…") and SSDP ("upnp:rootdevice" answers whose Server
// names vatrix). The machine's own addresses live here too.
#include <optional>
#include <string>
#include <vector>

namespace stiltwork::printers {

inline constexpr const char* kNetworkFile = "network.json";
inline constexpr const char* kServiceType = "_vatrix._tcp";

// Where SSDP searches go: the multicast group by default. The environment variable
// STILTWORK_SSDP_TARGET ("address:port") sends the search to one address instead and leaves
// mDNS out, so tests can keep every packet on this machine.
inline constexpr const char* kSSDPTargetVariable = "STILTWORK_SSDP_TARGET";
struct SSDPTarget {
    std::string address = "239.255.255.250";
    int port = 1900;
};
// Error when the variable is set but is not address:port (the search then fails as a whole).
SSDPTarget SSDPSearchTarget();

// The hosts to probe ("address:port", distinct), or nothing when the SSDP search itself failed
// (logged "SSDP Error"). An mDNS failure is logged "MDNS Error" and the search goes on.
std::optional<std::vector<std::string>> DiscoverHosts();

// The address:port part of an SSDP Location ("http://10.0.0.5:80/device.xml" → "10.0.0.5:80");
// empty when it has none.
std::string LocationHost(std::string location);

// SSDP search; Error when the socket cannot be used.
std::vector<std::string> SearchSSDP(const SSDPTarget& target, int waitMillis);
// mDNS browse and resolve; Error when no daemon can be reached.
std::vector<std::string> SearchMDNS(int waitMillis);

// The text form of every non-loopback IPv4 (or IPv4-mapped) interface address.
std::vector<std::string> FindIPs();
// The local address the system would use towards the internet; empty when there is none.
std::string GetOutboundIP();

}  // namespace stiltwork::printers
