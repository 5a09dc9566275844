// The support configuration's one table of fields: what it reads and writes, the ranges it
// refuses outside of, and the schema it describes itself with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "core/error.hpp"
#include "supports/support_config.hpp"

namespace stiltwork::supports {
namespace {

using nlohmann::json;

TEST(SupportConfig, SchemaDescribesEveryKeyTheConfigurationReadsAndWrites) {
    const json written = json(SupportCfg{});
    const json schema = SupportCfg::Schema();
    std::set<std::string> described;
    json fromDefaults = json::object();
    for (const json& field : schema) {
        const std::string key = field["key"];
        SCOPED_TRACE(key);
        EXPECT_TRUE(described.insert(key).second) << "described twice";
        ASSERT_TRUE(written.contains(key));
        EXPECT_EQ(field["default"], written[key]);
        fromDefaults[key] = field["default"];
        if (field["kind"] == "number") {
            EXPECT_LE(field["min"].get<float>(), field["default"].get<float>());
            EXPECT_GE(field["max"].get<float>(), field["default"].get<float>());
            EXPECT_FALSE(field["unit"].get<std::string>().empty());
        } else {
            EXPECT_EQ(field["kind"], "boolean");
        }
    }
    EXPECT_EQ(described.size(), written.size());
    EXPECT_EQ(json(fromDefaults.get<SupportCfg>()), written);

    // Every number is taken at the ends of its range and refused past them, naming its key;
    // every switch is read.
    for (const json& field : schema) {
        const std::string key = field["key"];
        SCOPED_TRACE(key);
        json doc = {{key, field["kind"] == "number" ? field["max"] : json(!field["default"].get<bool>())}};
        EXPECT_EQ(json(doc.get<SupportCfg>())[key], doc[key]);
        if (field["kind"] != "number") continue;
        doc[key] = field["min"];
        EXPECT_EQ(json(doc.get<SupportCfg>())[key], doc[key]);
        for (double beyond : {field["min"].get<double>() - 0.5, field["max"].get<double>() * 1.5 + 1}) {
            doc[key] = beyond;
            try {
                (void)doc.get<SupportCfg>();
                ADD_FAILURE() << beyond << " taken";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find("\"" + key + "\" must be between"), std::string::npos) << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace stiltwork::supports
