/*
 * Packs plate directories into zip packages and judges the result from outside: the unzip tool
 * checks and lists the archive, and the process's own memory figure shows whether streaming holds
 * data back. WritePackage is tested for the finished file and its leftovers, OpenPackage for
 * reading the same kind of archive piece by piece.
 */
#include "plate/plate_package.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/error.hpp"
#include "support/paths.hpp"
#include "support/sanitizer.hpp"

namespace stiltwork::plate {
namespace {

namespace fs = std::filesystem;
using stiltwork::testing::TempDir;
using stiltwork::testing::WriteFile;

// Has unzip test the whole archive; exit status 0 means it found no error. The quotes keep a name
// with a blank, such as "plate 1.vatrix", in one piece.
bool UnzipAccepts(const fs::path& path) {
    std::string cmd = "unzip -tq '" + path.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Sorted, so that the comparison does not depend on the order of entries in the archive. The
// result is empty if the command cannot be started.
std::string UnzipList(const fs::path& path) {
    std::string cmd = "unzip -Z1 '" + path.string() + "' 2>/dev/null | sort";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
}

// Resident memory of this process, kB.
long ResidentKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the blanks after the label and stops before the unit.
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

TEST(PlatePackage, FlatZipOfThePlateFilesThatOtherToolsAccept) {
    TempDir dir;
    const fs::path plate = dir / "plate";
    fs::create_directories(plate / "extra");
    for (const char* name : {"1.png", "2.png", "plate.json", "3d.png", "3d.png.meta"}) WriteFile(plate / name, name);
    // Expected in the list as plain note.txt: files from subdirectories are packed without their
    // directory.
    WriteFile(plate / "extra" / "note.txt", "n");
    WriteFile(plate / "earlier.zip", "z");
    WriteFile(plate / "earlier.vatrix", "v");
    // Written inside its own directory: the package leaves itself (and earlier ones) out.
    const fs::path out = plate / PackageName("plate 1");
    EXPECT_EQ(out.filename(), "plate 1.vatrix");
    WritePackage(plate.string(), out.string());
    EXPECT_TRUE(UnzipAccepts(out));
    EXPECT_EQ(UnzipList(out), "1.png\n2.png\n3d.png\n3d.png.meta\nnote.txt\nplate.json\n");
    EXPECT_TRUE(IsNativePackage(out.string()));
    EXPECT_FALSE(fs::exists(out.string() + ".part.zip"));

    EXPECT_THROW(WritePackage((dir / "missing").string(), (dir / "m.vatrix").string()), Error);
    EXPECT_FALSE(fs::exists(dir / "m.vatrix"));
    // Neither the package nor its partial file may remain after a failure.
    EXPECT_FALSE(fs::exists(dir / "m.vatrix.part.zip"));
}

TEST(PlatePackage, StreamsWithFlatMemoryWhateverThePlateSize) {
    if (stiltwork::testing::kAddressSanitizer) GTEST_SKIP() << "resident size is the sanitizer's here";
    TempDir dir;
    const fs::path plate = dir / "big";
    fs::create_directories(plate);
    // 24 MiB of layers that do not compress, written 1 MiB at a time.
    std::mt19937_64 random(7);
    // 2^17 words of 8 bytes are 1 MiB, so 8 writes for each of 3 layers make 24 MiB.
    std::vector<std::uint64_t> block(1 << 17);
    for (int layer = 1; layer <= 3; ++layer) {
        std::ofstream f(plate / (std::to_string(layer) + ".png"), std::ios::binary);
        for (int mb = 0; mb < 8; ++mb) {
            for (auto& w : block) w = random();
            f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const long before = ResidentKB();
    long peak = before;
    std::uint64_t total = 0;
    auto zip = OpenPackage(plate.string());
    std::vector<char> buffer(64 * 1024);
    while (std::size_t n = zip->Read(buffer.data(), buffer.size())) {
        total += n;
        peak = std::max(peak, ResidentKB());
    }
    // Random data does not shrink, so a complete archive must be larger than its 24 MiB of input.
    EXPECT_GT(total, 24ull << 20);
    // 6 MiB is less than a single 8 MiB layer, so holding even one layer in memory would go over
    // the limit.
    EXPECT_LT(peak - before, 6 * 1024) << "kB grown while streaming " << total << " bytes";
}

}  // namespace
}  // namespace stiltwork::plate
