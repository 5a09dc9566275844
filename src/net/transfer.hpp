#pragma once
// The HTTP transfers other parts share: fetching a text or JSON document from a printer host,
// posting bytes to a URL without waiting for the answer, and answering a request with a zip file
// as a download. Plain HTTP only ("http://host:port/path").
//
//   std::string estimate = net::Download("http://192.168.1.20:8080/estimate/3/12.5");
//   net::GetJSON("http://192.168.1.20:8080/json/db/machine.json", config);
//   net::PostFile(remote + "/12.png", std::move(pngBytes));
#include "core/error.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace stiltwork::net {

using Timeout = std::chrono::milliseconds;

// Every fetch gives up after this long, connection and body included.
inline constexpr Timeout kFetchTimeout = std::chrono::seconds(10);
// A posted transfer gives up when connecting takes longer than kFetchTimeout or when the peer
// neither takes nor sends data for this long.
inline constexpr Timeout kPostIdleTimeout = std::chrono::seconds(60);

// GET of the URL; the whole body as text, whatever the HTTP status (an error page is a body like
// any other). Transport failures and the time-out throw Error.
std::string Download(const std::string& url, Timeout timeout = kFetchTimeout);

[[noreturn]] void FailJSON(const std::string& url, const std::exception& cause);

// Download, then decode the text as JSON into target (keys absent from the answer leave the
// target's fields as they were). Error when the transfer fails or the text does not decode.
template <class T>
void GetJSON(const std::string& url, T& target, Timeout timeout = kFetchTimeout) {
    std::string text = Download(url, timeout);
    try {
        nlohmann::json::parse(text).get_to(target);
    } catch (const std::exception& e) {
        FailJSON(url, e);
    }
}

// POSTs the bytes as "application/octet-stream" on a background task and returns at once.
// Failures reach only the log (module "Network", Error): "HTTP request failed" when the request
// fails, "Error fetching data" with the bytes read when the answer cannot be read.
void PostFile(const std::string& url, std::string bytes);

// The same for the content of a file, streamed from disk in small pieces so that memory stays
// flat whatever its size. A file that cannot be opened is logged as a failed request.
void PostFileFrom(const std::string& url, const std::filesystem::path& path);

// Answers status 200 with the bytes as a zip download named `name`.
void Serve(httplib::Response& res, const std::string& name, std::string bytes);

// The same for a zip file on disk, streamed in small pieces. Error when it cannot be opened.
void ServeFile(httplib::Response& res, const std::string& name, const std::filesystem::path& path);

// Blocks until every background post has finished or the time has passed; true when none is
// left. For orderly shutdown and tests; nothing else needs to wait for posts.
bool WaitForPosts(Timeout limit);

}  // namespace stiltwork::net
