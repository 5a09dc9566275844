// The run-length deflate of layer images: zlib itself must inflate exactly the bytes given, for
// runs of every awkward length (too short for a match, one or two past a full match), runs that
// span several calls, pictures without a single run, and an all-black layer, which must come
// out small.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "core/run_deflate.hpp"

namespace stiltwork::core {
namespace {

std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& z, std::size_t size) {
    std::vector<std::uint8_t> out(size + 16);
    uLongf len = out.size();
    EXPECT_EQ(uncompress(out.data(), &len, z.data(), z.size()), Z_OK);
    out.resize(len);
    return out;
}

TEST(RunDeflate, ZlibInflatesEveryKindOfRun) {
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t piece;  // bytes per Add call
    };
    std::vector<Case> cases;
    {
        std::vector<std::uint8_t> b;
        for (std::size_t len : {1, 2, 3, 4, 5, 258, 259, 260, 261, 262, 516, 517, 518, 519, 1000, 70000}) {
            b.insert(b.end(), len, std::uint8_t(len % 251 + 1));
            b.push_back(0);
        }
        cases.push_back({"run lengths around match limits", b, b.size()});
        cases.push_back({"the same fed in 7-byte pieces", b, 7});
    }
    {
        std::vector<std::uint8_t> b(300000);
        for (auto& v : b) v = std::uint8_t(rng());
        cases.push_back({"noise, no runs", b, 4096});
    }
    {
        // Rows of a layer: filter byte, black, a lit span with ramps, black.
        std::vector<std::uint8_t> b;
        for (int y = 0; y < 200; ++y) {
            b.push_back(0);
            for (int x = 0; x < 640; ++x) b.push_back(x < 100 + y || x > 400 + y ? 0 : x == 100 + y ? 128 : 255);
        }
        cases.push_back({"layer rows", b, 641});
    }
    cases.push_back({"one byte", {42}, 1});
    for (const Case& c : cases) {
        RunDeflate d;
        for (std::size_t at = 0; at < c.bytes.size(); at += c.piece)
            d.Add(c.bytes.data() + at, std::min(c.piece, c.bytes.size() - at));
        EXPECT_EQ(Inflate(d.Finish(), c.bytes.size()), c.bytes) << c.name;
    }
}

TEST(RunDeflate, BlackLayerIsAFewKilobytes) {
    std::vector<std::uint8_t> row(2561, 0);
    RunDeflate d;
    for (int y = 0; y < 1440; ++y) d.Add(row.data(), row.size());
    const auto z = d.Finish();
    EXPECT_LT(z.size(), 4096u);
    EXPECT_EQ(Inflate(z, row.size() * 1440).size(), row.size() * 1440);
}

}  // namespace
}  // namespace stiltwork::core
