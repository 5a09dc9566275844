/*
 * Joins a producer thread to a consumer through a fixed ring of bytes in a shared State. One mutex
 * guards the ring and the end flags, and one condition variable wakes both sides: the writer waits
 * for room, the reader for bytes or the end.
 */
#include "io/pipe_reader.hpp"

#include <algorithm>
#include <cstring>

#include "core/error.hpp"

namespace stiltwork::io {

namespace {
constexpr std::size_t kPipeCapacity = 64 * 1024;
}

struct PipeReader::State {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> ring = std::vector<char>(kPipeCapacity);
    std::size_t head = 0;  // next byte to read
    std::size_t used = 0;
    bool writerDone = false;
    bool readerGone = false;
    std::string error;  // set before writerDone when the writer failed
};

std::unique_ptr<PipeReader> PipeReader::Start(std::function<void(PipeWriter&)> produce) {
    std::unique_ptr<PipeReader> reader(new PipeReader());
    reader->state_ = std::make_shared<State>();
    // The thread holds its own reference to the state. Its outcome is published under the lock,
    // error before writerDone, so a reader woken by the flag finds the text in place.
    reader->worker_ = std::thread([state = reader->state_, produce = std::move(produce)] {
        std::string error;
        try {
            PipeWriter writer(state);
            produce(writer);
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty()) error = "pipe writer failed";
        }
        std::lock_guard guard(state->lock);
        state->error = std::move(error);
        state->writerDone = true;
        state->changed.notify_all();
    });
    return reader;
}

PipeReader::~PipeReader() {
    {
        std::lock_guard guard(state_->lock);
        // Must come before the join: a writer waiting on a full ring wakes only through this flag,
        // and the join would otherwise hang.
        state_->readerGone = true;
        state_->changed.notify_all();
    }
    if (worker_.joinable()) worker_.join();
}

bool PipeWriter::Write(const char* data, std::size_t size) {
    auto& s = *state_;
    std::unique_lock guard(s.lock);
    while (size > 0) {
        s.changed.wait(guard, [&] { return s.readerGone || s.used < s.ring.size(); });
        if (s.readerGone) return false;
        std::size_t tail = (s.head + s.used) % s.ring.size();
        // Copies one contiguous piece per round. With head 65000 and used 400, tail is 65400 and
        // 136 bytes fit before the end of the ring; the next round continues at 0.
        std::size_t n = std::min({size, s.ring.size() - s.used, s.ring.size() - tail});
        std::memcpy(s.ring.data() + tail, data, n);
        s.used += n;
        data += n;
        size -= n;
        s.changed.notify_all();
    }
    return true;
}

std::size_t PipeReader::Read(char* dst, std::size_t size) {
    auto& s = *state_;
    std::unique_lock guard(s.lock);
    s.changed.wait(guard, [&] { return s.used > 0 || s.writerDone || size == 0; });
    // Buffered bytes are handed out before an error is thrown. A request for 0 bytes also returns
    // 0, which then does not mean the end.
    if (s.used == 0) {
        if (size > 0 && !s.error.empty()) throw Error(s.error);
        return 0;
    }
    std::size_t n = std::min({size, s.used, s.ring.size() - s.head});
    std::memcpy(dst, s.ring.data() + s.head, n);
    s.head = (s.head + n) % s.ring.size();
    s.used -= n;
    s.changed.notify_all();
    return n;
}

std::string PipeReader::ReadAll() {
    std::string out;
    char buf[64 * 1024];
    while (std::size_t n = Read(buf, sizeof buf)) out.append(buf, n);
    return out;
}

}  // namespace stiltwork::io
