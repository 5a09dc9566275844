/*
 * Turns each message into a one-line JSON entry, prints it and keeps it in a bounded in-memory
 * ring that Display joins for reading. An entry passes from CleanMessage through Entry to a check
 * for repeats, then to Print and lastly into the ring. The ring and the output stream have a lock
 * each, and neither is taken while the other is held, so slow printing does not block readers of
 * the ring. Prepare moves printing to a log file after searching it for an earlier crash.
 */
#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>

namespace stiltwork::log {

namespace {

constexpr size_t kMaxLines = 501;

struct MemLog {
    std::shared_mutex lock;
    std::deque<std::string> lines;
    // The whole entry last seen, not only its text, so the same message from another module is not
    // a repeat.
    std::string last;
    int repeats = 0;
    int layer = 0;
};

MemLog& Ring() {
    static MemLog ring;
    return ring;
}

std::atomic<bool> verbose{false};
std::mutex outputLock;
std::FILE* output = stderr;

// Local time as "2006-01-02 15:04:05.999999" with trailing zeros of the fraction dropped.
std::string Timestamp() {
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::system_clock::to_time_t(now);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::string out = buf;
    if (micros > 0) {
        // The zero padding keeps the place value: 45 microseconds give ".000045", while 120000
        // shrink to ".12".
        std::string frac = fmt::format("{:06d}", micros);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += "." + frac;
    }
    return out;
}

// Joins the items with single spaces, then replaces what would break the quoted one-line entry: a
// double quote becomes a single one, a line feed a visible arrow, and carriage returns and zero
// bytes vanish.
std::string CleanMessage(const std::vector<std::string>& items) {
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) joined.push_back(' ');
        joined += items[i];
    }
    std::string out;
    out.reserve(joined.size());
    for (char c : joined) {
        switch (c) {
            case '"': out.push_back('\''); break;
            case '\r': break;
            case '\n': out.append("\u21b5"); break;
            case '\0': break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string Entry(int layer, std::string_view module, std::string_view level, std::string_view msg) {
    return fmt::format(R"({{"Layer":"{}","module":"{}","level":"{}","msg":"{}"}})", layer, module, level, msg);
}

}  // namespace

std::string_view LevelName(Level level) {
    switch (level) {
        case -2: return "Error";
        case -1: return "Warning";
        case 0: return "Notice";
        case 1: return "Debug";
        default: return "Info";
    }
}

void SetVerbose(bool on) { verbose = on; }
bool Verbose() { return verbose; }

void SetOutput(std::FILE* file) {
    std::lock_guard g(outputLock);
    output = file ? file : stderr;
}

void Print(std::string_view line) {
    auto stamp = Timestamp();
    std::lock_guard g(outputLock);
    // The standard logger's prefix: date and time to the second.
    std::fprintf(output, "%.19s %.*s\n", stamp.c_str(), static_cast<int>(line.size()), line.data());
    std::fflush(output);
}

namespace detail {

void AddMessage(std::string_view module, Level level, std::vector<std::string> items) {
    if (level >= Trace && !verbose) return;
    auto& ring = Ring();
    std::string msg = CleanMessage(items);
    int layer;
    bool repeat;
    int repeats;
    {
        std::shared_lock g(ring.lock);
        layer = ring.layer;
        repeats = ring.repeats;
    }
    std::string entry = Entry(layer, module, LevelName(level), msg);
    {
        // Comparing and counting under one exclusive lock gives each of several threads logging
        // the same entry its own count, so just one of them sees 3.
        std::unique_lock g(ring.lock);
        repeat = entry == ring.last;
        if (repeat) {
            repeats = ++ring.repeats;
        } else {
            ring.repeats = 0;
            ring.last = entry;
        }
    }
    // The second and third identical entries pass; the fourth becomes one notice; the rest go.
    if (repeat && repeats >= 4) return;
    // The first entry sets the count to 0, so the fourth in a row arrives with 3. ring.last still
    // holds the original text, so a fifth is counted as 4 and dropped rather than compared with
    // the notice.
    if (repeat && repeats == 3) {
        entry = Entry(layer, "Logging", "Info", "Suppressing duplicate logs");
        level = Info;
    }
    if (level <= 0 || level == Trace || verbose) Print(entry);
    if (level == Trace) return;
    std::string line = Timestamp() + " " + entry;
    std::unique_lock g(ring.lock);
    ring.lines.push_back(std::move(line));
    while (ring.lines.size() > kMaxLines) ring.lines.pop_front();
}

}  // namespace detail

std::string Display() {
    auto& ring = Ring();
    std::shared_lock g(ring.lock);
    std::string out;
    for (size_t i = 0; i < ring.lines.size(); ++i) {
        if (i) out.push_back('\n');
        out += ring.lines[i];
    }
    return out;
}

std::pair<bool, int> CheckPanic(const std::filesystem::path& path) {
    constexpr std::uintmax_t kMaxSize = 100000000;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxSize) return {false, 0};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {false, 0};
    std::string line;
    int number = 0;
    int last = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.find("panic") != std::string::npos) last = number;
    }
    // Reaching the end of the file sets only the end and fail bits; bad means a real read error,
    // which discards what was found so far.
    if (in.bad()) return {false, 0};
    return {last > 0, last};
}

namespace {

std::atomic<bool> crashed{false};

// Keeps the last `keep` lines of the log file (a missing file reads as empty).
void TrimLogFile(const std::filesystem::path& logFile, size_t keep) {
    std::string text;
    {
        std::ifstream in(logFile, std::ios::binary);
        if (in) text.assign(std::istreambuf_iterator<char>(in), {});
    }
    bool terminated = !text.empty() && text.back() == '\n';
    // An unterminated last line counts too: "a\nb\nc" has two line feeds but three lines. With
    // keep at 2, one line is dropped, start becomes 2 and "b\nc" remains.
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + (terminated ? 0 : 1);
    if (text.empty()) lines = 0;
    size_t start = 0;
    for (size_t drop = lines > keep ? lines - keep : 0; drop > 0; --drop) start = text.find('\n', start) + 1;
    std::ofstream out(logFile, std::ios::binary | std::ios::trunc);
    out.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
    // A last line cut short (a crash mid-write) must not swallow the first entry of this run.
    if (!text.empty() && !terminated) out.put('\n');
}

}  // namespace

void Prepare(const std::filesystem::path& logFile) {
    TrimLogFile(logFile, 10000);
    // Must come before this run appends anything, or its own entries could set the flag. Lines
    // trimmed above no longer count.
    crashed = CheckPanic(logFile).first;
    std::FILE* file = std::fopen(logFile.c_str(), "a");
    if (file == nullptr) {
        // The output is still unchanged here, so this goes to standard error unless SetOutput was
        // called before.
        Add("Logging", Error, "Cannot open log file", std::strerror(errno));
        return;
    }
    SetOutput(file);
}

bool Crashed() { return crashed; }

// Each call overwrites errorFile, so it holds the latest error alone.
void Record(std::string_view component, std::string_view error, const std::filesystem::path& errorFile) {
    std::printf("%.*s not working %.*s\n", static_cast<int>(component.size()), component.data(),
                static_cast<int>(error.size()), error.data());
    std::fflush(stdout);
    std::ofstream out(errorFile, std::ios::binary | std::ios::trunc);
    out.write(error.data(), static_cast<std::streamsize>(error.size()));
}

// The layer, the verbose switch, the output stream and the crash flag keep their values.
void ResetForTests() {
    auto& ring = Ring();
    std::unique_lock g(ring.lock);
    ring.lines.clear();
    ring.last.clear();
    ring.repeats = 0;
}

}  // namespace stiltwork::log
