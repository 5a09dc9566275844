/*
 * Checks loading and saving of JSON settings through a small sample type with its own conversions.
 * Load throws Error with a text that names the file, while Save reports failure by returning false
 * and, in the failures of a named file, by a line in the log. The tests compare texts, file
 * contents and permission bits exactly, so a change in wording or layout shows up here.
 */
#include "core/settings.hpp"

#include "core/log.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace stiltwork::settings {
namespace {

struct Sample {
    std::string Name = "unchanged";
    int Count = 7;
    double Ratio = 0;
};

// Name is assigned before Count is read, so a wrong type in Count throws when Name has already
// changed. The test of a bad file depends on this order.
void from_json(const nlohmann::json& j, Sample& s) {
    if (j.contains("Name")) s.Name = j.at("Name").get<std::string>();
    if (j.contains("Count")) s.Count = j.at("Count").get<int>();
    if (j.contains("Ratio")) s.Ratio = j.at("Ratio").get<double>();
}

// Writes a list in place of Ratio, so the saved text also shows how a nested array is indented.
void to_json(nlohmann::ordered_json& j, const Sample& s) {
    j["Name"] = s.Name;
    j["Count"] = s.Count;
    j["List"] = {1, 2};
}

struct Unwritable {};
void to_json(nlohmann::ordered_json&, const Unwritable&) { throw Error("unsupported value: NaN"); }

// Turns the outcome into one string, so a load that wrongly succeeds gives "loaded" and fails the
// comparison with a readable text.
std::string LoadError(const std::filesystem::path& path) {
    Sample s;
    try {
        Load(path, s);
    } catch (const Error& e) {
        return e.what();
    }
    return "loaded";
}

TEST(SettingsLoad, FailuresNameTheFileWithTheirExactTexts) {
    testing::TempDir dir;
    const std::string missing = (dir / "missing.json").string();
    const std::string empty = (dir / "empty.json").string();
    const std::string bad = (dir / "bad.json").string();
    const std::string folder = (dir / "folder").string();
    testing::WriteFile(empty, "");
    testing::WriteFile(bad, "{\"Name\": ");
    std::filesystem::create_directory(folder);

    EXPECT_EQ(LoadError(missing), "File " + missing + " issue. stat " + missing + ": no such file or directory ");
    EXPECT_EQ(LoadError(empty), "File " + empty + " is empty");
    EXPECT_EQ(LoadError(folder), "Read file " + folder + " issue. read " + folder + ": is a directory ");
    std::string decode = LoadError(bad);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(decode.rfind("Decoding " + bad + " JSON file issue. ", 0), 0u) << decode;
    EXPECT_EQ(decode.back(), ' ');
}

TEST(SettingsLoad, AbsentKeysKeepTheirValuesAndABadFileChangesNothing) {
    testing::TempDir dir;
    testing::WriteFile(dir / "a.json", R"({"Count": 3, "Unknown": [1, 2]})");
    testing::WriteFile(dir / "b.json", R"({"Name": "partly", "Count": "three"})");
    Sample s;
    s.Ratio = 0.5;
    Load(dir / "a.json", s);
    EXPECT_EQ(s.Name, "unchanged");
    EXPECT_EQ(s.Count, 3);
    EXPECT_EQ(s.Ratio, 0.5);
    EXPECT_THROW(Load(dir / "b.json", s), Error);
    // The conversion had already read "partly" when Count failed, so the caller's object must not
    // be the one being filled in.
    EXPECT_EQ(s.Name, "unchanged");
}

TEST(SettingsSave, WritesTabIndentedJsonWithOpenPermissions) {
    testing::TempDir dir;
    const auto path = dir / "s.json";
    for (mode_t mask : {mode_t(022), mode_t(0)}) {
        // The mask belongs to the whole process, so it is put back before the first assertion that
        // could leave the test.
        mode_t old = ::umask(mask);
        // Each round must create the file anew, or the mode from the round before could carry
        // over.
        std::filesystem::remove(path);
        EXPECT_TRUE(Save(path, Sample{}));
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // A mask of 022 gives 0644, and a mask of 0 gives the full 0666.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
    EXPECT_EQ(testing::ReadFile(path),
              "{\n\t\"Name\": \"unchanged\",\n\t\"Count\": 7,\n\t\"List\": [\n\t\t1,\n\t\t2\n\t]\n}");
    // Nothing but the file itself is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SettingsSave, FailuresOnlyLog) {
    testing::TempDir dir;
    log::ResetForTests();
    EXPECT_FALSE(Save("", Sample{}));
    EXPECT_EQ(log::Display(), "");

    EXPECT_FALSE(Save(dir / "no-such-folder" / "s.json", Sample{}));
    EXPECT_NE(log::Display().find("Could Not Write to JSON File"), std::string::npos) << log::Display();

    testing::WriteFile(dir / "kept.json", "{\"Count\": 1}");
    EXPECT_FALSE(Save(dir / "kept.json", Unwritable{}));
    EXPECT_NE(log::Display().find("Could Not Encode JSON file"), std::string::npos) << log::Display();
    // Encoding fails before the old file is touched, so its contents survive.
    EXPECT_EQ(testing::ReadFile(dir / "kept.json"), "{\"Count\": 1}");
}

}  // namespace
}  // namespace stiltwork::settings
