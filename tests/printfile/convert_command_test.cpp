/*
 * Runs the convert command inside the test process, with its arguments built as a command line.
 * RunConvert returns the exit status, and the tests capture standard output or standard error to
 * check the text. Files it wrote are opened again by their format to confirm that they can be
 * read.
 */
#include "printfile/cli/convert_command.hpp"
#include "synthetic_print.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace stiltwork::printfile {
namespace {

int RunConvert(std::vector<std::string> args) {
    args.insert(args.begin(), "convert");
    // The pointers refer to the strings in args, so they are collected after the insert, which may
    // move those strings. No null pointer closes the array, so its length is known from the count
    // alone.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return ConvertCommand(static_cast<int>(argv.size()), argv.data());
}

TEST(ConvertCommand, ConvertsThroughAChainWithOptions) {
    stiltwork::testing::TempDir dir;
    testing::SyntheticPrint print;
    const std::string uvj = (dir / "in.uvj").string();
    NewFormat(uvj, {}).SetPrintable(print);
    const std::string ctb = (dir / "out.ctb").string(), pws = (dir / "out.pws").string();

    ::testing::internal::CaptureStderr();
    // Two outputs are written in one run, with options after each name and in three spellings:
    // "--name=value", a short name, and a long name followed by its value.
    EXPECT_EQ(RunConvert({uvj, ctb, "--version=2", "-e", "7", pws, "--anti-alias", "2"}), 0);
    const std::string progress = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(progress.find("writing " + ctb), std::string::npos);
    EXPECT_NE(progress.find("layers 5/5 (100%)"), std::string::npos);
    EXPECT_EQ(NewFormat(ctb, {}).Printable()->Size().Layers, 5);
    EXPECT_EQ(NewFormat(pws, {}).Printable()->LayerImage(0).pixels.size(), 64u * 48);
}

TEST(ConvertCommand, ReportsFailuresWithStatus) {
    stiltwork::testing::TempDir dir;
    const std::string missing = (dir / "missing.ctb").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{missing, (dir / "x.uvj").string()}, 1, "convert: open " + missing},
        {{"a.stl", "b.uvj"}, 1, "convert: a.stl: File extension unknown"},
        {{"a.ctb", "--nope", "b.uvj"}, 1, "convert: option provided but not defined: --nope"},
        {{"a.ctb"}, 2, "convert: an input and an output file are needed"},
        {{"a.ctb", "-v", "2"}, 2, "convert: no output file after a.ctb"},
    };
    // Status 2 means that the input or output file was not given, and status 1 stands for other
    // failures. The test creates none of the named files.
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(RunConvert(c.args), c.status) << c.message;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.message;
    }
    ::testing::internal::CaptureStdout();
    // Help was asked for, so it goes to standard output with status 0, unlike the errors above.
    EXPECT_EQ(RunConvert({"--help"}), 0);
    const std::string help = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(help.find("usage: stiltwork convert INPUT"), std::string::npos);
    EXPECT_NE(help.find("sonic-mini-4k"), std::string::npos);
}

}  // namespace
}  // namespace stiltwork::printfile
