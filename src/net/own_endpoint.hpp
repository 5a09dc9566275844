#pragma once
// The editor's own HTTP endpoint, so that nothing takes it for another machine: a printer host
// "at" the editor's port on one of this machine's addresses is the editor itself, and fetching
// its "machine.json" would register the editor as a printer (its 404 answer decodes as an
// empty configuration).
#include <string_view>

namespace stiltwork::net {

// The port the editor serves on (set when its server binds; 0 before).
void SetOwnPort(int port);
int OwnPort();

// Whether host ("address:port", "[v6]:port" or "name:port") is the editor's own endpoint: the
// port is OwnPort() and the address is a loopback or unspecified address, or one of this
// machine's interface addresses, or a name that resolves to one of those.
bool IsOwnEndpoint(std::string_view host);

}  // namespace stiltwork::net
