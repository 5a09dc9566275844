#include "core/run_deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <queue>

namespace stiltwork::core {
namespace {

constexpr std::uint32_t kMatch = 1u << 16;
// count | kRepeat: count matches of the longest length (258) in a row, the blank of a layer.
constexpr std::uint32_t kRepeat = 1u << 31;
constexpr std::uint32_t kLongest = 258;
constexpr int kEndOfBlock = 256;
constexpr int kLitLenCodes = 286;

// Length symbols 257..285: base length and extra bits.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which the code-length code's lengths are stored.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Index into the length tables for every match length 3..258.
const std::array<std::uint8_t, 259>& LengthSlot() {
    static const std::array<std::uint8_t, 259> table = [] {
        std::array<std::uint8_t, 259> t{};
        for (int len = 3; len <= 258; ++len) {
            // Length 258 has a slot of its own without extra bits, although slot 27 could reach it
            // as 227 + 31. Other lengths take the highest base not above them: 20 falls in slot
            // 12, base 19, with an extra value of 1.
            int k = len == 258 ? 28 : 27;
            while (kLengthBase[std::size_t(k)] > len) --k;
            t[std::size_t(len)] = std::uint8_t(k);
        }
        return t;
    }();
    return table;
}

// Huffman code lengths for the frequencies, none longer than limit. A tree too deep for the
// limit is rebuilt from halved frequencies, which flattens it until it fits.
std::vector<std::uint8_t> CodeLengths(std::vector<std::uint64_t> freq, int limit) {
    const std::size_t n = freq.size();
    std::vector<std::uint8_t> lengths(n, 0);
    for (;;) {
        using Node = std::pair<std::uint64_t, int>;  // weight, node id
        std::priority_queue<Node, std::vector<Node>, std::greater<>> heap;
        // Leaves have the ids 0 to n - 1 and joined nodes follow from n. Joining at most n leaves
        // makes at most n - 1 nodes, so 2n entries suffice; -1 marks the root.
        std::vector<int> parent(2 * n, -1);
        for (std::size_t s = 0; s < n; ++s)
            if (freq[s] > 0) heap.push({freq[s], int(s)});
        if (heap.empty()) return lengths;
        // The loop below would give a lone symbol depth 0, and a code needs at least one bit.
        if (heap.size() == 1) {
            lengths[std::size_t(heap.top().second)] = 1;
            return lengths;
        }
        int next = int(n);
        while (heap.size() > 1) {
            const Node a = heap.top();
            heap.pop();
            const Node b = heap.top();
            heap.pop();
            parent[std::size_t(a.second)] = parent[std::size_t(b.second)] = next;
            heap.push({a.first + b.first, next++});
        }
        int deepest = 0;
        for (std::size_t s = 0; s < n; ++s) {
            if (freq[s] == 0) continue;
            int depth = 0;
            // A symbol's code length is the number of steps from its leaf up to the root.
            for (int p = parent[s]; p >= 0; p = parent[std::size_t(p)]) ++depth;
            lengths[s] = std::uint8_t(depth);
            deepest = std::max(deepest, depth);
        }
        if (deepest <= limit) return lengths;
        // Rounding up keeps a used symbol above zero, so it never loses its code. With limit 2,
        // the frequencies 1, 1, 2, 4 first give lengths 3, 3, 2, 1; halved to 1, 1, 1, 2 they give
        // 2 for each symbol.
        for (auto& f : freq)
            if (f > 0) f = (f + 1) / 2;
    }
}

// Canonical codes for the lengths, bit-reversed for the least-significant-bit-first writer.
std::vector<std::uint16_t> Codes(const std::vector<std::uint8_t>& lengths) {
    std::array<std::uint16_t, 16> count{}, next{};
    // Unused symbols must stay out of the count, or they would shift the first code of every
    // length. Lengths must be below 16 to fit the arrays.
    for (std::uint8_t l : lengths)
        if (l) ++count[l];
    std::uint16_t code = 0;
    // Finds the first code of each length; symbols of equal length then take consecutive codes.
    // Lengths 2, 1, 2 give the codes 10, 0, 11, stored reversed as 01, 0, 11.
    for (int bits = 1; bits < 16; ++bits) {
        code = std::uint16_t((code + count[std::size_t(bits - 1)]) << 1);
        next[std::size_t(bits)] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int l = lengths[s];
        if (l == 0) continue;
        std::uint16_t c = next[std::size_t(l)]++, reversed = 0;
        for (int b = 0; b < l; ++b) reversed = std::uint16_t(reversed << 1 | ((c >> b) & 1));
        codes[s] = reversed;
    }
    return codes;
}

class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    // count <= 56 bits.
    void Put(std::uint64_t bits, int count) {
        acc_ |= bits << used_;
        used_ += count;
        while (used_ >= 8) {
            out_.push_back(std::uint8_t(acc_));
            acc_ >>= 8;
            used_ -= 8;
        }
    }
    void Align() {
        if (used_ > 0) Put(0, 8 - used_);
    }

  private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    int used_ = 0;
};

}  // namespace

void RunDeflate::EndRun() {
    if (value_ < 0) return;
    const auto v = std::uint32_t(value_);
    sum_ += std::uint64_t(v) * count_;
    tokens_.push_back(v);
    std::size_t rest = count_ - 1;
    if (rest < 3) {
        tokens_.insert(tokens_.end(), rest, v);
        return;
    }
    // Longest matches while more than 260 bytes are left (so at least three stay, enough for a
    // match), kept as one token however many they are; then the last one or two.
    if (rest > kLongest + 2) {
        const std::size_t longest = (rest - (kLongest + 3)) / kLongest + 1;
        tokens_.push_back(kRepeat | std::uint32_t(longest));
        rest -= longest * kLongest;
    }
    while (rest > 0) {
        std::size_t len = std::min<std::size_t>(rest, kLongest);
        // Never leave one or two bytes, which no match can cover.
        if (rest - len == 1 || rest - len == 2) len -= 3;
        tokens_.push_back(kMatch | std::uint32_t(len));
        rest -= len;
    }
}

void RunDeflate::AddZeros(std::size_t size) {
    if (size == 0) return;
    // Adler-32 over zeros: the byte sum stays, the sum of sums grows by it once per byte.
    constexpr std::uint32_t kBase = 65521;
    const std::uint32_t a = adler_ & 0xffff, b = adler_ >> 16;
    adler_ = std::uint32_t((b + std::uint64_t(size % kBase) * a) % kBase) << 16 | a;
    if (value_ != 0) {
        EndRun();
        value_ = 0;
        count_ = 0;
    }
    count_ += size;
}

void RunDeflate::Add(const std::uint8_t* data, std::size_t size) {
    adler_ = libdeflate_adler32(adler_, data, size);
    std::size_t i = 0;
    while (i < size) {
        // The initial -1 equals no byte, so the first byte always starts a run.
        if (data[i] != value_) {
            EndRun();
            value_ = data[i++];
            count_ = 1;
            continue;
        }
        // Extend the run eight bytes at a time.
        const std::uint64_t pattern = 0x0101010101010101ull * std::uint64_t(value_);
        std::size_t j = i;
        for (; j + 8 <= size; j += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + j, 8);
            if (const std::uint64_t diff = word ^ pattern) {
                // The lowest set bit lies in the first differing byte, given little-endian byte
                // order. If that bit is number 16, two more bytes belong to the run.
                j += std::size_t(std::countr_zero(diff) / 8);
                goto found;
            }
        }
        while (j < size && data[j] == value_) ++j;
    found:
        count_ += j - i;
        i = j;
    }
}

std::vector<std::uint8_t> RunDeflate::Finish() {
    EndRun();
    value_ = -1;
    const auto& slot = LengthSlot();
    std::vector<std::uint64_t> litFreq(kLitLenCodes, 0);
    for (std::uint32_t t : tokens_) {
        if (t & kRepeat) litFreq[257 + std::size_t(slot[kLongest])] += t & ~kRepeat;
        else if (t & kMatch) ++litFreq[257 + std::size_t(slot[t & 0xffff])];
        else ++litFreq[t];
    }
    litFreq[kEndOfBlock] = 1;
    const std::vector<std::uint8_t> litLengths = CodeLengths(litFreq, 15);
    const std::vector<std::uint16_t> litCodes = Codes(litLengths);
    // Every match has distance 1: one distance code of one bit (code 0).
    const std::vector<std::uint8_t> distLengths = {1};
    int nlit = kLitLenCodes;
    while (nlit > 257 && litLengths[std::size_t(nlit - 1)] == 0) --nlit;

    // The code lengths of both alphabets as one sequence, zero runs folded into codes 17/18.
    std::vector<std::uint8_t> all(litLengths.begin(), litLengths.begin() + nlit);
    all.insert(all.end(), distLengths.begin(), distLengths.end());
    struct ClSymbol {
        std::uint8_t symbol, extra;
    };
    std::vector<ClSymbol> cl;
    for (std::size_t i = 0; i < all.size();) {
        if (all[i] != 0) {
            cl.push_back({all[i++], 0});
            continue;
        }
        std::size_t run = 1;
        while (i + run < all.size() && all[i + run] == 0 && run < 138) ++run;
        if (run >= 11) cl.push_back({18, std::uint8_t(run - 11)});
        else if (run >= 3) cl.push_back({17, std::uint8_t(run - 3)});
        else
            for (std::size_t k = 0; k < run; ++k) cl.push_back({0, 0});
        i += run;
    }
    std::vector<std::uint64_t> clFreq(19, 0);
    for (const ClSymbol& s : cl) ++clFreq[s.symbol];
    const std::vector<std::uint8_t> clLengths = CodeLengths(clFreq, 7);
    const std::vector<std::uint16_t> clCodes = Codes(clLengths);
    int nclen = 19;
    while (nclen > 4 && clLengths[kCodeLengthOrder[std::size_t(nclen - 1)]] == 0) --nclen;

    std::vector<std::uint8_t> out;
    out.reserve(tokens_.size() / 2 + 1024);
    out.push_back(0x78);  // deflate with a 32 KiB window
    out.push_back(0x01);  // fastest level; the header check makes 0x7801 a multiple of 31
    BitWriter w(out);
    w.Put(1, 1);  // final block
    w.Put(2, 2);  // dynamic Huffman codes
    w.Put(std::uint32_t(nlit - 257), 5);
    w.Put(0, 5);  // one distance code
    w.Put(std::uint32_t(nclen - 4), 4);
    for (int k = 0; k < nclen; ++k) w.Put(clLengths[kCodeLengthOrder[std::size_t(k)]], 3);
    for (const ClSymbol& s : cl) {
        w.Put(clCodes[s.symbol], clLengths[s.symbol]);
        if (s.symbol == 17) w.Put(s.extra, 3);
        if (s.symbol == 18) w.Put(s.extra, 7);
    }
    // A longest match with its distance, and as many of them as fill most of a 64-bit word.
    const std::size_t longestSymbol = 257 + std::size_t(slot[kLongest]);
    const int longestBits = litLengths[longestSymbol] + 1;  // distance code 0 (distance 1): one 0 bit
    const int perWord = 56 / longestBits;
    std::uint64_t longestWord = 0;
    for (int k = 0; k < perWord; ++k) longestWord |= std::uint64_t(litCodes[longestSymbol]) << (k * longestBits);
    for (std::uint32_t t : tokens_) {
        if (t & kRepeat) {
            std::uint32_t n = t & ~kRepeat;
            for (; n >= std::uint32_t(perWord); n -= std::uint32_t(perWord)) w.Put(longestWord, perWord * longestBits);
            if (n > 0) w.Put(longestWord & ((std::uint64_t(1) << (int(n) * longestBits)) - 1), int(n) * longestBits);
            continue;
        }
        if (!(t & kMatch)) {
            w.Put(litCodes[t], litLengths[t]);
            continue;
        }
        const std::uint32_t len = t & 0xffff;
        const std::size_t k = slot[len];
        w.Put(litCodes[257 + k], litLengths[257 + k]);
        if (kLengthExtra[k]) w.Put(len - kLengthBase[k], kLengthExtra[k]);
        w.Put(0, 1);  // distance code 0: distance 1
    }
    w.Put(litCodes[kEndOfBlock], litLengths[kEndOfBlock]);
    w.Align();
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(adler_ >> s));
    tokens_.clear();
    tokens_.shrink_to_fit();
    return out;
}

}  // namespace stiltwork::core
