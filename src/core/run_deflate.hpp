#pragma once
// A zlib stream writer for pictures made of long runs of one byte value, such as layer images
// (mostly black, with flat lit regions and a thin ramp of gray on their edges).
//
// Instead of searching for matches it only finds runs: a byte repeated more than three times
// becomes the byte and back-references of distance 1, everything else literals. The tokens go
// into one dynamic Huffman block, so a black row costs a few bits per 258 pixels. Runs are found
// eight bytes at a time and nothing is hashed, which makes it several times faster than zlib's
// fastest level on layer images while the output stays a standard zlib stream that every PNG
// reader inflates.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace stiltwork::core {

class RunDeflate {
  public:
    // Appends bytes to the uncompressed stream; runs carry over from one call to the next.
    void Add(const std::uint8_t* data, std::size_t size);
    // Appends `size` zero bytes without a buffer to read them from (the blank around a layer).
    void AddZeros(std::size_t size);
    // The whole zlib stream (header, one final deflate block, Adler-32). The writer is spent.
    std::vector<std::uint8_t> Finish();
    // The sum of every byte added so far, counted from the runs as they end (a layer's light,
    // without reading its pixels again). Complete once Finish has run.
    std::uint64_t ByteSum() const { return sum_; }

  private:
    void EndRun();

    int value_ = -1;         // byte of the current run, -1 before the first byte
    std::size_t count_ = 0;  // its length
    std::uint32_t adler_ = 1;
    std::uint64_t sum_ = 0;
    // Literal bytes (< 256) and matches (kMatch | length) of distance 1.
    std::vector<std::uint32_t> tokens_;
};

}  // namespace stiltwork::core
