// A stand-in printer host. It answers what the editor asks of a printer host — machine
// configuration, resin profiles, print-time estimate, light mask and plate upload — from files
// and flags, keeps every uploaded plate in a folder and lists them at GET /plates, and answers
// SSDP searches for "upnp:rootdevice" on a UDP port of its own. GET /requests lists the
// requests it has answered. --upload-status and --estimate-status make it answer uploads or
// estimates with an error status, as a refusing host or one without estimates would.
//
//   standin_host --port 0 --machine machine.json --profiles profiles.json --mask mask.png
//                --store /tmp/plates --ssdp-port 0
// prints "listening 127.0.0.1:PORT ssdp PORT" once it serves.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Settings {
    std::string bind = "127.0.0.1";
    int port = 0;
    std::string machine, profiles, mask, estimate, store = "plates", name = "Vatrix stand-in";
    int ssdpPort = -1;         // -1 off, 0 any free port
    int uploadStatus = 200;    // a refusing host answers uploads with an error status
    int estimateStatus = 200;  // a host without estimates answers them with an error status
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* kDefaultMachine = R"({"Name":"Stand-in","UUID":"00000000-0000-4000-8000-000000000001",
"ProjectorWidth":2560,"ProjectorHeight":1440,"XRes":47.25,"YRes":47.25,"PreviewWidth":200,"PreviewHeight":100})";

// One uploaded plate as the host keeps it.
struct Upload {
    std::string path, profileID, file;
    std::size_t size = 0;
};

// A plate name becomes one plain file name: its base name, with only safe characters.
std::string StoredName(const std::string& plateName) {
    std::string base = std::filesystem::path(plateName).filename().string();
    std::string out;
    for (unsigned char c : base) out += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? char(c) : '_';
    if (out.empty() || out == "." || out == "..") out = "plate";
    return out;
}

// Answers M-SEARCH requests for the root device on a UDP socket until the process ends.
int StartSSDP(const Settings& s, int httpPort) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(s.ssdpPort));
    ::inet_pton(AF_INET, s.bind.c_str(), &addr.sin_addr);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("ssdp bind");
        std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string answer = fmt::format(
        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: http://{}:{}/description.xml\r\n"
        "SERVER: Linux/6 UPnP/1.0 Vatrix/1.0\r\nST: upnp:rootdevice\r\n"
        "USN: uuid:00000000-0000-4000-8000-000000000001::upnp:rootdevice\r\n\r\n",
        s.bind, httpPort);
    std::thread([fd, answer] {
        char buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = ::recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0) continue;
            std::string req(buf, std::size_t(n));
            if (req.rfind("M-SEARCH", 0) != 0) continue;
            if (req.find("upnp:rootdevice") == std::string::npos && req.find("ssdp:all") == std::string::npos) continue;
            ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    }).detach();
    return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    CLI::App app("stand-in printer host");
    app.add_option("--bind", s.bind, "address to serve on");
    app.add_option("--port", s.port, "HTTP port (0: any free port)");
    app.add_option("--machine", s.machine, "machine configuration JSON file");
    app.add_option("--profiles", s.profiles, "resin profiles JSON file (a list)");
    app.add_option("--mask", s.mask, "light mask PNG file");
    app.add_option("--estimate", s.estimate, "text answered for print-time estimates");
    app.add_option("--store", s.store, "folder for uploaded plates");
    app.add_option("--upload-status", s.uploadStatus, "HTTP status answered to plate uploads");
    app.add_option("--estimate-status", s.estimateStatus, "HTTP status answered to estimates");
    app.add_option("--ssdp-port", s.ssdpPort, "UDP port answering SSDP searches (0: any free port)");
    CLI11_PARSE(app, argc, argv);

    std::filesystem::create_directories(s.store);
    std::mutex uploadsMu;
    std::vector<Upload> uploads;
    std::vector<std::string> requested;
    httplib::Server server;
    // Every request path, so a test can see what the editor asked for (GET /requests). Noted
    // before the request is answered: a logger runs after the answer has gone, and a test that
    // asks right after its answer could miss the request on a busy machine.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
        std::lock_guard g(uploadsMu);
        requested.push_back(req.method + " " + req.path);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/requests", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard g(uploadsMu);
        res.set_content(nlohmann::json(requested).dump(), "application/json");
    });

    server.Get("/json/db/machine.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(s.machine.empty() ? kDefaultMachine : ReadAll(s.machine), "application/json");
    });
    server.Get("/json/db/profiles.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(s.profiles.empty() ? "[]" : ReadAll(s.profiles), "application/json");
    });
    server.Get(R"(/estimate/([^/]+)/([^/]+))", [&](const httplib::Request&, httplib::Response& res) {
        res.status = s.estimateStatus;
        res.set_content(s.estimate, "text/plain");
    });
    server.Get("/static/plates/mask.png", [&](const httplib::Request&, httplib::Response& res) {
        if (s.mask.empty() || !std::filesystem::exists(s.mask)) {
            res.status = 404;
            return;
        }
        res.set_content(ReadAll(s.mask), "image/png");
    });
    server.Post("/plate/add", [&](const httplib::Request& req, httplib::Response& res) {
        if (s.uploadStatus >= 400) {
            res.status = s.uploadStatus;
            res.set_content("upload refused", "text/plain");
            return;
        }
        Upload u;
        u.path = req.get_file_value("Path").content;
        u.profileID = req.get_file_value("ProfileID").content;
        const auto& zip = req.get_file_value("ZipFile");
        u.file = StoredName(zip.filename.empty() ? u.path + ".vatrix" : zip.filename);
        u.size = zip.content.size();
        std::ofstream(std::filesystem::path(s.store) / u.file, std::ios::binary) << zip.content;
        std::lock_guard g(uploadsMu);
        uploads.push_back(u);
        res.set_content("OK", "text/plain");
    });
    server.Get("/plates", [&](const httplib::Request&, httplib::Response& res) {
        nlohmann::json list = nlohmann::json::array();
        std::lock_guard g(uploadsMu);
        for (const auto& u : uploads)
            list.push_back({{"Path", u.path}, {"ProfileID", u.profileID}, {"File", u.file}, {"Size", u.size}});
        res.set_content(list.dump(), "application/json");
    });

    int port = s.port == 0 ? server.bind_to_any_port(s.bind) : (server.bind_to_port(s.bind, s.port) ? s.port : -1);
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", s.bind.c_str(), s.port);
        return 1;
    }
    int ssdp = s.ssdpPort >= 0 ? StartSSDP(s, port) : -1;
    std::printf("listening %s:%d ssdp %d\n", s.bind.c_str(), port, ssdp);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
