// mDNS browsing through the Avahi daemon. Without the client library (or without a running
// daemon) the search fails and the caller goes on with SSDP alone.
#include "printers/discovery.hpp"

#include "core/error.hpp"

#ifdef STILTWORK_HAVE_AVAHI
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#endif

namespace stiltwork::printers {

#ifdef STILTWORK_HAVE_AVAHI
namespace {

// The results of one browse. Its address travels as the data pointer from SearchMDNS through
// Browsed to Resolved, so it must outlive the polling loop.
struct Search {
    std::vector<std::string> hosts;
};

void Resolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*, const char*,
              const char*, const char*, const AvahiAddress* address, uint16_t port, AvahiStringList*,
              AvahiLookupResultFlags, void* data) {
    auto* search = static_cast<Search*>(data);
    if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        std::string host = fmt::format("{}:{}", text, port);
        if (std::find(search->hosts.begin(), search->hosts.end(), host) == search->hosts.end())
            search->hosts.push_back(host);
    }
    // Freed on failure as well as success, so each resolver delivers at most one result.
    avahi_service_resolver_free(r);
}

void Browsed(AvahiServiceBrowser* b, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event, const char* name,
             const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    // The name test is case-sensitive. Events other than a new service, such as a removal, are
    // ignored.
    if (event != AVAHI_BROWSER_NEW || !name || !std::strstr(name, "Vatrix")) return;
    // The resolver frees itself in Resolved. If it cannot be created, this service just adds no
    // host.
    avahi_service_resolver_new(avahi_service_browser_get_client(b), iface, proto, name, type, domain, AVAHI_PROTO_INET,
                               AvahiLookupFlags(0), Resolved, data);
}

}  // namespace

std::vector<std::string> SearchMDNS(int waitMillis) {
    // Declared before the client, so it is destroyed after it: the client uses this poll until it
    // is freed.
    std::unique_ptr<AvahiSimplePoll, decltype(&avahi_simple_poll_free)> poll(avahi_simple_poll_new(),
                                                                             avahi_simple_poll_free);
    if (!poll) Fail("cannot start the mDNS poll");
    int error = 0;
    std::unique_ptr<AvahiClient, decltype(&avahi_client_free)> client(
        avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), nullptr, nullptr, &error),
        avahi_client_free);
    if (!client) Fail("{}", avahi_strerror(error));
    Search search;
    AvahiServiceBrowser* browser = avahi_service_browser_new(
        client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, kServiceType, nullptr, AvahiLookupFlags(0), Browsed, &search);
    if (!browser) Fail("{}", avahi_strerror(avahi_client_errno(client.get())));
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMillis);
    // The callbacks run inside avahi_simple_poll_iterate on this thread, so the host list needs no
    // lock.
    while (std::chrono::steady_clock::now() < until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // At least 1 ms, because a negative timeout would block without limit. A nonzero result
        // means the poll has quit or failed, and the hosts found so far are returned.
        if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(std::max<long>(1, left.count()))) != 0) break;
    }
    // The browser belongs to the client and has to go first. Resolvers still waiting are freed
    // along with the client.
    avahi_service_browser_free(browser);
    return search.hosts;
}

#else

// Throws, so DiscoverHosts logs it and goes on to SSDP.
std::vector<std::string> SearchMDNS(int) { Fail("mDNS is not available in this build"); }

#endif

}  // namespace stiltwork::printers
