/*
 * Keeps one port number in a text file between runs. RememberPort writes it; PreferredPort reads
 * it back and offers it only if a trial bind on loopback succeeds.
 */
#include "app/window/last_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace stiltwork::app::window {

namespace {

bool PortFree(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket never listens and is closed at once, so the answer holds only for this moment.
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int PreferredPort(const std::filesystem::path& file) {
    std::ifstream in(file);
    int port = 0;
    // A missing file, text that is no number and values such as 0 or 70000 all give 0.
    if (!(in >> port) || port <= 0 || port > 65535) return 0;
    return PortFree(port) ? port : 0;
}

void RememberPort(int port, const std::filesystem::path& file) {
    // The error code overload keeps a failed directory creation from throwing.
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file) << port << "\n";
}

}  // namespace stiltwork::app::window
