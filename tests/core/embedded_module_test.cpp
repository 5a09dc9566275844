#include "core/embedded_module.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "support/paths.hpp"

extern "C" const char stiltwork_test_module[], stiltwork_test_module_end[];

namespace stiltwork::core {
namespace {

namespace fs = std::filesystem;

using Answer = int (*)(int);

std::string_view ModuleBytes() {
    return {stiltwork_test_module, std::size_t(stiltwork_test_module_end - stiltwork_test_module)};
}

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

bool IsEmpty(const fs::path& dir) { return fs::directory_iterator(dir) == fs::directory_iterator(); }

// Each way loads the module and runs its code, and leaves nothing in the temporary folder; only
// the in-memory file's descriptor stays open. Bytes loaded after a module are never answered
// with that module.
TEST(EmbeddedModule, LoadsFromMemoryAndFromATemporaryFile) {
    testing::TempDir tmp;
    const testing::ScratchTmp scratch(tmp);
    const std::string garbage(4096, 'x');
    for (const ModuleFile via : {ModuleFile::Memory, ModuleFile::Temporary}) {
        SCOPED_TRACE(via == ModuleFile::Memory ? "memory" : "temporary file");
        const int before = OpenDescriptors();
        const auto answer =
            reinterpret_cast<Answer>(LoadEmbeddedModule("stiltwork-test", ModuleBytes(), "StiltworkTestAnswer", via));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(20), 41);
        EXPECT_EQ(OpenDescriptors(), before + (via == ModuleFile::Memory ? 1 : 0));
        EXPECT_TRUE(IsEmpty(scratch.path()));
        EXPECT_THROW(LoadEmbeddedModule("stiltwork-test", garbage, "StiltworkTestAnswer", via), Error);
    }
    const auto answer =
        reinterpret_cast<Answer>(LoadEmbeddedModule("stiltwork-test", ModuleBytes(), "StiltworkTestAnswer"));
    EXPECT_EQ(answer(1), 3);
}

// What cannot be loaded is an internal error that names the module and why, whichever way it
// was tried, and leaves nothing behind.
TEST(EmbeddedModule, RefusesWhatItCannotLoad) {
    testing::TempDir tmp;
    const testing::ScratchTmp scratch(tmp);
    const std::string garbage(4096, 'x');
    struct Case {
        const char* name;
        std::string_view bytes;
        const char* entry;
        std::string says;
    };
    const Case cases[] = {
        {"not a shared object", garbage, "StiltworkTestAnswer", "from a temporary file"},
        {"no bytes", {}, "StiltworkTestAnswer", "from a temporary file"},
        {"no such entry", ModuleBytes(), "StiltworkNoSuchEntry",
         "it has no StiltworkNoSuchEntry; from a temporary file: it has no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = OpenDescriptors();
        try {
            LoadEmbeddedModule("stiltwork-test", c.bytes, c.entry);
            ADD_FAILURE() << "loaded";
        } catch (const Error& e) {
            EXPECT_EQ(e.Code(), ErrorCode::Internal);
            const std::string text = e.what();
            EXPECT_NE(text.find("cannot load the module stiltwork-test"), std::string::npos) << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
        }
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_TRUE(IsEmpty(scratch.path()));
    }
    // A temporary folder that cannot be written is a refusal too.
    fs::remove(scratch.path());
    EXPECT_THROW(LoadEmbeddedModule("stiltwork-test", ModuleBytes(), "StiltworkTestAnswer", ModuleFile::Temporary),
                 Error);
}

}  // namespace
}  // namespace stiltwork::core
