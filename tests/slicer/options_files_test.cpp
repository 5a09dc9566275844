/*
 * Checks file size, existence and copying against real files in a temp directory, including the
 * exact error texts of a failed copy.
 */
#include "slicer/options_files.hpp"

#include "core/error.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

namespace stiltwork::slicer {
namespace {

// Turns the outcome of a copy into text, so a case can compare the message of a thrown Error;
// "copied" means nothing was thrown.
std::string CopyError(const std::string& src, const std::string& dst) {
    try {
        CopyFile(src, dst);
    } catch (const Error& e) {
        return e.what();
    }
    return "copied";
}

TEST(OptionsFiles, SizesAndCopies) {
    stiltwork::testing::TempDir dir;
    const std::string src = (dir / "1.png").string();
    std::string bytes(5000, '\0');
    // The pattern repeats every 253 bytes, out of step with power-of-two blocks, so a block copied
    // twice or out of place shows in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
    stiltwork::testing::WriteFile(src, bytes);
    EXPECT_EQ(FileSize(src), 5000);
    EXPECT_EQ(FileExists(src), std::make_pair(std::int64_t{5000}, true));
    // A missing file has size 0 here; FileExists adds the flag that tells it from an empty one.
    EXPECT_EQ(FileSize((dir / "none").string()), 0);
    EXPECT_EQ(FileExists((dir / "none").string()), std::make_pair(std::int64_t{0}, false));

    const std::string dst = (dir / "copy.png").string();
    stiltwork::testing::WriteFile(dst, std::string(9000, 'x'));  // longer: truncated by the copy
    CopyFile(src, dst);
    EXPECT_TRUE(stiltwork::testing::ReadFile(dst) == bytes);

    const std::string missing = (dir / "none").string();
    EXPECT_EQ(CopyError(missing, dst), "error opening src file open " + missing + ": no such file or directory");
    const std::string badDest = (dir / "no" / "x.png").string();
    EXPECT_EQ(CopyError(src, badDest), "error creating dest open " + badDest + ": no such file or directory");
    // A copy onto itself would truncate the only copy first.
    EXPECT_NE(CopyError(src, src).find("the same file as the source"), std::string::npos);
    EXPECT_TRUE(stiltwork::testing::ReadFile(src) == bytes);
}

}  // namespace
}  // namespace stiltwork::slicer
