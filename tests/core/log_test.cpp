/*
 * Checks the process-wide log from both ends: what is kept in memory and printed, and what reaches
 * a log file across runs. The fixture tests push entries through Add, then compare the stored
 * lines from Display with the text captured in a temporary stream. The LogFile tests work on files
 * in a temporary folder instead, and those that call Prepare detach the output themselves, since
 * no fixture does it for them.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/paths.hpp"

namespace stiltwork::log {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Splits the stored text at its newlines. An empty log gives no lines, and the piece after the
// last newline is kept, so the sizes expected below also require that the text does not end in a
// newline.
std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::string all = Display();
    size_t start = 0;
    while (!all.empty()) {
        size_t end = all.find('\n', start);
        out.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The entry text of a stored line (after the time stamp).
std::string EntryOf(const std::string& line) { return line.substr(line.find(' ', line.find(' ') + 1) + 1); }

// Ring, verbosity and output outlive a single test, so each one starts from a reset log that
// prints into its own temporary stream.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetForTests();
        SetVerbose(false);
        printed_ = std::tmpfile();
        SetOutput(printed_);
    }
    void TearDown() override {
        // Detach first, or the log would still hold a stream that is already closed.
        SetOutput(nullptr);
        std::fclose(printed_);
        SetVerbose(false);
    }
    // Reads from the start each time, so a second call returns the earlier output again along with
    // the new. Reading stops at the end of the stream, where later entries are then appended.
    std::string Printed() {
        std::fflush(printed_);
        std::rewind(printed_);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, printed_)) > 0) out.append(buf, n);
        return out;
    }
    std::FILE* printed_ = nullptr;
};

TEST_F(LogTest, EntryIsOneJsonLineWithCleanedMessage) {
    Add("STL", Error, "a", std::vector<int>{1, 2}, "b");
    // The explicit length 3 keeps the zero byte inside the string; the cleaned message drops it,
    // turns double quotes into single ones and folds the CR LF pair into one arrow.
    Add("STL", Notice, "say \"hi\"\r\nthere", std::string("x\0y", 3));
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(EntryOf(lines[0]), R"({"Layer":"0","module":"STL","level":"Error","msg":"a 1 2 b"})");
    EXPECT_EQ(EntryOf(lines[1]),
              "{\"Layer\":\"0\",\"module\":\"STL\",\"level\":\"Notice\",\"msg\":\"say 'hi'\u21b5there xy\"}");
    // "2026-12-15 05:16:32.123456": date, time, up to six fractional digits without trailing zeros.
    EXPECT_TRUE(lines[0].substr(0, 19).find_first_not_of("0123456789-: ") == std::string::npos) << lines[0];
}

TEST_F(LogTest, RepeatsAreSuppressedAfterTheThird) {
    for (int i = 0; i < 5; ++i) Add("Repair", Warning, "same");
    Add("Repair", Warning, "other");
    auto lines = Lines();
    // Six calls leave five lines: three repeats, one notice in place of the fourth, nothing for
    // the fifth, then the different message.
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(EntryOf(lines[i]), R"({"Layer":"0","module":"Repair","level":"Warning","msg":"same"})");
    EXPECT_EQ(EntryOf(lines[3]),
              R"({"Layer":"0","module":"Logging","level":"Info","msg":"Suppressing duplicate logs"})");
    EXPECT_EQ(EntryOf(lines[4]), R"({"Layer":"0","module":"Repair","level":"Warning","msg":"other"})");
}

TEST_F(LogTest, RingKeepsTheLast501Lines) {
    for (int i = 0; i < 600; ++i) Add("T", Notice, i);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 501u);
    // 600 entries less the 501 kept drops 0 to 98, so 99 is now the oldest.
    EXPECT_NE(lines.front().find("\"msg\":\"99\""), std::string::npos);
    EXPECT_NE(lines.back().find("\"msg\":\"599\""), std::string::npos);
}

TEST_F(LogTest, LevelsDecideWhatIsPrintedAndStored) {
    Add("T", Debug, "debug quiet");
    Add("T", Trace, "trace dropped");
    Add("T", Notice, "notice");
    // The quiet debug entry is stored though not printed; the trace entry is neither.
    EXPECT_EQ(Lines().size(), 2u);
    std::string printed = Printed();
    EXPECT_EQ(printed.find("debug quiet"), std::string::npos);
    EXPECT_EQ(printed.find("trace dropped"), std::string::npos);
    EXPECT_NE(printed.find("notice"), std::string::npos);

    SetVerbose(true);
    Add("T", Debug, "debug loud");
    Add("T", Trace, "trace printed");
    printed = Printed();
    EXPECT_NE(printed.find("debug loud"), std::string::npos);
    EXPECT_NE(printed.find("trace printed"), std::string::npos);
    EXPECT_EQ(Display().find("trace printed"), std::string::npos);
}

TEST(LogFile, CheckPanicFindsTheLastPanicLine) {
    TempDir dir;
    EXPECT_EQ(CheckPanic(dir / "missing.log"), std::make_pair(false, 0));
    WriteFile(dir / "a.log", "ok\npanic: one\nfine\ngoroutine panic again\nend\n");
    EXPECT_EQ(CheckPanic(dir / "a.log"), std::make_pair(true, 4));
    WriteFile(dir / "b.log", "all\nfine\n");
    EXPECT_EQ(CheckPanic(dir / "b.log"), std::make_pair(false, 0));
    // A very long line does not hide a panic after it.
    WriteFile(dir / "c.log", std::string(200000, 'x') + "\npanic\n");
    EXPECT_EQ(CheckPanic(dir / "c.log"), std::make_pair(true, 2));
}

TEST(LogFile, PrepareTrimsComputesCrashFlagAndAppends) {
    TempDir dir;
    auto file = dir / "stiltwork.log";
    std::string text;
    for (int i = 1; i <= 12000; ++i) text += (i == 11000 ? "panic: boom" : "line " + std::to_string(i)) + "\n";
    WriteFile(file, text);
    Prepare(file);
    EXPECT_TRUE(Crashed());
    Add("T", Notice, "after prepare");
    SetOutput(nullptr);
    std::string after = ReadFile(file);
    EXPECT_EQ(after.rfind("line 2001\n", 0), 0u) << after.substr(0, 40);
    // 12000 lines are cut to the last 10000, 2001 to 12000, which still include the panic; the
    // entry added afterwards makes 10001.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 10001);
    EXPECT_NE(after.find("after prepare"), std::string::npos);

    TempDir fresh;
    Prepare(fresh / "stiltwork.log");
    SetOutput(nullptr);
    // The flag follows the latest Prepare, so the crash found in the other file does not linger.
    EXPECT_FALSE(Crashed());

    // A last line cut short by a crash stays a line of its own.
    WriteFile(file, "line 1\nhalf a li");
    Prepare(file);
    Add("T", Notice, "next run");
    SetOutput(nullptr);
    after = ReadFile(file);
    EXPECT_EQ(after.rfind("line 1\nhalf a li\n", 0), 0u) << after;
    EXPECT_NE(after.find("next run"), std::string::npos);
}

TEST(LogFile, RecordKeepsTheErrorText) {
    TempDir dir;
    Record("Browser", "no browser found", dir / "error.txt");
    EXPECT_EQ(ReadFile(dir / "error.txt"), "no browser found");
}

}  // namespace
}  // namespace stiltwork::log
