#pragma once
// An in-process pipe with one writing thread: the reader takes bytes while the writer is still
// producing them, and the writer blocks while the small buffer is full, so memory stays flat
// however much flows through. Ending the reader early makes the writer's next write fail, and
// the writer thread is joined before the reader goes away.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace stiltwork::io {

class PipeWriter;

class PipeReader {
  public:
    // Runs `produce` on a new thread; it writes through the PipeWriter. An exception it throws
    // closes the pipe with that exception's text, which the reader sees after the bytes that
    // came before it.
    static std::unique_ptr<PipeReader> Start(std::function<void(PipeWriter&)> produce);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Blocks until bytes are there; returns 0 at the normal end. Throws Error when the writer
    // failed.
    std::size_t Read(char* dst, std::size_t size);
    // Everything to the end (tests and small archives).
    std::string ReadAll();

    struct State;

  private:
    PipeReader() = default;
    std::shared_ptr<State> state_;
    std::thread worker_;
};

class PipeWriter {
  public:
    explicit PipeWriter(std::shared_ptr<PipeReader::State> state) : state_(std::move(state)) {}
    // False when the reader has gone.
    bool Write(const char* data, std::size_t size);

  private:
    std::shared_ptr<PipeReader::State> state_;
};

}  // namespace stiltwork::io
