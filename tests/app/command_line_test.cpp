// The editor's command line: which argument is a port, which are files to open.
#include <gtest/gtest.h>

#include "app/command_line.hpp"
#include "core/error.hpp"
#include "support/paths.hpp"

namespace stiltwork::app {
namespace {

using stiltwork::testing::TempDir;

// Each row is parsed afresh and compared on port and files together. The first argument is read
// leniently: a plain word or "0" there leaves the port unset without an error.
TEST(EditorCommandLine, PortsFilesAndWhatIsIgnored) {
    TempDir dir;
    const std::string model = (dir / "a.stl").string(), other = (dir / "b.3mf").string();
    // The files must exist on disk for their paths to count as files to open. Their contents are
    // no real models, so parsing must not depend on loading them.
    stiltwork::testing::WriteFile(model, "solid\n");
    stiltwork::testing::WriteFile(other, "x");
    struct Case {
        std::vector<std::string> args;
        std::optional<int> port;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {{}, std::nullopt, {}},
        {{"8085"}, 8085, {}},
        {{"abc"}, std::nullopt, {}},  // neither a port nor a file: a free port, as always
        {{"0"}, std::nullopt, {}},
        {{model}, std::nullopt, {model}},
        {{model, other}, std::nullopt, {model, other}},
        {{"8085", model}, 8085, {model}},
        {{"abc", model}, std::nullopt, {model}},
        {{model, "--listen", "0.0.0.0", other}, std::nullopt, {model, other}},
        {{dir.path().string()}, std::nullopt, {}},  // a folder is no file to open
    };
    for (const auto& c : cases) {
        auto o = ParseEditorOptions(c.args);
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.port, c.port) << what;
        std::vector<std::string> files;
        for (const auto& f : o.files) files.push_back(f.string());
        EXPECT_EQ(files, c.files) << what;
    }
}

// A plain word passes in first place, but a later argument must name an existing file. Options are
// stricter: an unknown one, or --listen without its value, throws even when it comes first.
TEST(EditorCommandLine, RefusesLaterArgumentsThatAreNoFiles) {
    TempDir dir;
    const std::string model = (dir / "a.stl").string();
    stiltwork::testing::WriteFile(model, "solid\n");
    EXPECT_THROW(ParseEditorOptions({model, (dir / "missing.stl").string()}), Error);
    EXPECT_THROW(ParseEditorOptions({"8085", "missing.stl"}), Error);
    EXPECT_THROW(ParseEditorOptions({"--listen"}), Error);
    EXPECT_THROW(ParseEditorOptions({"--frobnicate"}), Error);
    EXPECT_TRUE(ParseEditorOptions({"--desktop"}).desktop);
}

}  // namespace
}  // namespace stiltwork::app
