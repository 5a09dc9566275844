// The lists the server's registries hold (print file formats, machines, the support
// configuration's fields) are written out by hand in a few places people read or that work
// without the server: the README and the interface's offline copies. Each is held to the
// registry here, so a format, a machine or a field added on the server fails this test until
// those places say so too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "printers/machine_catalogue.hpp"
#include "printfile/registry.hpp"
#include "support/paths.hpp"
#include "supports/support_config.hpp"

namespace stiltwork {
namespace {

std::string Source(const std::string& relative) {
    std::ifstream in(testing::SourceDir() / relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text between the first `from` and the next `to` after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    const auto a = text.find(from);
    if (a == std::string::npos) return {};
    const auto b = text.find(to, a + from.size());
    return text.substr(a + from.size(), b == std::string::npos ? std::string::npos : b - a - from.size());
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1].str());
    return out;
}

std::set<std::string> Formats(bool withDot) {
    std::set<std::string> out;
    for (const auto& suffix : printfile::FormatSuffixes()) out.insert(withDot ? suffix : suffix.substr(1));
    return out;
}

std::map<std::string, nlohmann::json> SchemaByKey() {
    std::map<std::string, nlohmann::json> out;
    for (const auto& field : supports::SupportCfg::Schema()) out[field["key"].get<std::string>()] = field;
    return out;
}

TEST(Lists, ReadmeNamesEveryRegisteredFormatAndSupportField) {
    const std::string readme = Source("README.md");
    const std::string convert = Between(readme, "each file's format follows its extension (", ")");
    EXPECT_EQ(Matches(convert, std::regex("`(\\.[a-z0-9]+)`")), Formats(true)) << convert;

    // The support configuration's table: key, default and the range its meaning ends with.
    const auto schema = SchemaByKey();
    const std::regex row("\\n\\| `(\\w+)` \\| ([^|]+) \\| ([^\\n]*) \\|");
    const std::string table = Between(readme, "| key | default | meaning |", "\n\n");
    std::set<std::string> listed;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it) {
        const std::string key = (*it)[1], def = (*it)[2], meaning = (*it)[3];
        SCOPED_TRACE(key);
        listed.insert(key);
        ASSERT_TRUE(schema.count(key));
        const nlohmann::json& field = schema.at(key);
        if (field["kind"] == "boolean") {
            EXPECT_EQ(def, field["default"].get<bool>() ? "true" : "false");
            continue;
        }
        EXPECT_FLOAT_EQ(std::stof(def), field["default"].get<float>());
        std::smatch range;
        ASSERT_TRUE(std::regex_search(meaning, range, std::regex("\\(([0-9.]+)–([0-9.]+)"))) << meaning;
        EXPECT_FLOAT_EQ(std::stof(range[1]), field["min"].get<float>());
        EXPECT_FLOAT_EQ(std::stof(range[2]), field["max"].get<float>());
    }
    std::set<std::string> keys;
    for (const auto& [key, field] : schema) keys.insert(key);
    EXPECT_EQ(listed, keys);
}

TEST(Lists, InterfaceOfflineCopiesAgreeWithTheRegistries) {
    // The format menu's titles, used until the server has listed its formats.
    const std::string machines = Source("ui/src/state/machines.ts");
    const std::string formats = Between(machines, "export const PRINT_FORMATS", "];");
    EXPECT_EQ(Matches(formats, std::regex("ext: '([a-z0-9]+)'")), Formats(false));

    // The printers shown before the server's catalogue arrives: each as the catalogue has it.
    std::map<std::string, printers::CatalogueMachine> catalogue;
    for (const auto& m : printers::MachineCatalogue()) catalogue[m.name] = m;
    const std::string builtIn = Between(machines, "export const BUILT_IN_MACHINES", "];");
    const std::regex entry(
        "name: '([^']+)', title: '[^']+', extension: '([^']+)', resolution: \\[(\\d+), (\\d+)\\], pixel: ([0-9.]+),"
        "(?: pixelY: ([0-9.]+),)? height: ([0-9.]+)");
    int seen = 0;
    for (auto it = std::sregex_iterator(builtIn.begin(), builtIn.end(), entry); it != std::sregex_iterator();
         ++it, ++seen) {
        const std::smatch& m = *it;
        SCOPED_TRACE(m[1].str());
        ASSERT_TRUE(catalogue.count(m[1]));
        const auto& c = catalogue.at(m[1]);
        EXPECT_EQ(c.extension, m[2].str());
        EXPECT_EQ(c.width, std::stoi(m[3]));
        EXPECT_EQ(c.height, std::stoi(m[4]));
        EXPECT_DOUBLE_EQ(c.pixelX, std::stod(m[5]));
        EXPECT_DOUBLE_EQ(c.pixelY, m[6].matched ? std::stod(m[6]) : c.pixelX);
        EXPECT_DOUBLE_EQ(c.buildHeight, std::stod(m[7]));
    }
    EXPECT_GT(seen, 0);

    // The support defaults the panel starts from, and the least values it offers.
    const auto schema = SchemaByKey();
    const std::string supports = Source("ui/src/state/supports.ts");
    const std::string defaults = Between(supports, "export const DEFAULT_CFG: SupportCfg = {", "};");
    const std::regex value("\\n\\s*(\\w+): ([^,\\n]+),");
    int keys = 0;
    for (auto it = std::sregex_iterator(defaults.begin(), defaults.end(), value); it != std::sregex_iterator();
         ++it, ++keys) {
        const std::string key = (*it)[1], text = (*it)[2];
        SCOPED_TRACE(key);
        ASSERT_TRUE(schema.count(key));
        const nlohmann::json& def = schema.at(key)["default"];
        if (def.is_boolean()) EXPECT_EQ(text, def.get<bool>() ? "true" : "false");
        else EXPECT_FLOAT_EQ(std::stof(text), def.get<float>());
    }
    EXPECT_GT(keys, 0);
    const std::string fields = Between(supports, "export const CFG_FIELDS", "];");
    const std::regex least("key: '(\\w+)'[^}]*?min: ([0-9.]+)");
    for (auto it = std::sregex_iterator(fields.begin(), fields.end(), least); it != std::sregex_iterator(); ++it) {
        const std::string key = (*it)[1];
        SCOPED_TRACE(key);
        ASSERT_TRUE(schema.count(key));
        EXPECT_GE(std::stof((*it)[2]), schema.at(key)["min"].get<float>());
    }
}

}  // namespace
}  // namespace stiltwork
