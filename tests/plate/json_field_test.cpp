/*
 * Checks how single C++ values are put into a JSON object and got back out. Written and Read wrap
 * Put and Get around one fixed key, so the tests can compare JSON text directly. Values that do
 * not fit the target throw an Error, while null and absent keys have rules of their own.
 */
#include "plate/json_field.hpp"

#include <gtest/gtest.h>

namespace stiltwork::plate::json_field {
namespace {

using nlohmann::ordered_json;

template <class T>
std::string Written(const T& value) {
    ordered_json j;
    Put(j, "k", value);
    return j["k"].dump();
}

// The start value goes through Get and is returned, so a result equal to it shows that the field
// was left alone.
template <class T>
T Read(const std::string& text, T start = T{}) {
    auto doc = nlohmann::json::parse(R"({"k": )" + text + "}");
    Get(doc, "k", start);
    return start;
}

TEST(JsonField, NumbersAreWrittenInTheirShortestForm) {
    // Plain widening to double would write 0.10000000149011612.
    EXPECT_EQ(Written(0.1f), "0.1");
    EXPECT_EQ(Written(0.1), "0.1");
    EXPECT_EQ(Written(50.0), "50");
    EXPECT_EQ(Written(-2.0f), "-2");
    EXPECT_EQ(Written(1e-7f), "1e-07");
    // This text, read as a double, lies slightly above the largest float, so the range check must
    // still let it round down.
    EXPECT_EQ(Read<float>(Written(3.4028235e38f)), 3.4028235e38f);
    // JSON has no form for these numbers, and the library would quietly write null.
    EXPECT_THROW(Written(std::nan("")), Error);
    EXPECT_THROW(Written(std::numeric_limits<float>::infinity()), Error);
}

TEST(JsonField, EmptyListsAndMapsAreNullAndBytesAreBase64) {
    EXPECT_EQ(Written(std::vector<int>{}), "null");
    EXPECT_EQ(Written(std::vector<float>{0.5f, 0.1f}), "[0.5,0.1]");
    EXPECT_EQ(Written(std::map<std::string, std::string>{}), "null");
    // Keys are ordered as text, so "10" comes before "9" although the map holds 9 first.
    EXPECT_EQ(Written(std::map<int, std::uint8_t>{{10, 1}, {9, 2}}), R"({"10":1,"9":2})");
    EXPECT_EQ(Written(std::optional<int>{}), "null");
    EXPECT_EQ(Written(Bytes{}), "null");
    // Lengths 0 to 6 go through each remainder of division by 3, and so each form of padding.
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        Bytes bytes(text.begin(), text.end());
        EXPECT_EQ(Read<Bytes>(Written(bytes)), bytes) << text;
    }
    EXPECT_EQ(Written(Bytes{'f', 'o', 'o', 'b'}), "\"Zm9vYg==\"");
    EXPECT_THROW(Read<Bytes>("\"Zm9v!g==\""), Error);
    EXPECT_THROW(Read<Bytes>("\"Zm9vY\""), Error);
}

TEST(JsonField, NullAndAbsentKeysLeavePlainFieldsAndClearLists) {
    EXPECT_EQ(Read<int>("null", 5), 5);
    EXPECT_EQ(Read<std::string>("null", "kept"), "kept");
    EXPECT_TRUE(Read<std::vector<int>>("null", {1, 2}).empty());
    EXPECT_FALSE(Read<std::optional<int>>("null", 3).has_value());
    auto doc = nlohmann::json::parse(R"({"other": 1})");
    int value = 9;
    Get(doc, "k", value);
    EXPECT_EQ(value, 9);
}

TEST(JsonField, ValuesOfTheWrongKindOrRangeAreRefused) {
    EXPECT_EQ(Read<std::uint8_t>("255"), 255);
    // This is -(2^53 + 1), which a double cannot hold; a detour through one would change the last
    // digit.
    EXPECT_EQ(Read<std::int64_t>("-9007199254740993"), -9007199254740993LL);
    EXPECT_EQ(Read<double>("7"), 7.0);
    // In turn a fraction, a value above 255, one below 0, a quoted number and a boolean.
    for (auto bad : {"1.5", "300", "-1", "\"1\"", "true"}) {
        EXPECT_THROW(Read<std::uint8_t>(bad), Error) << bad;
    }
    EXPECT_THROW(Read<int>("2147483648"), Error);
    EXPECT_THROW(Read<float>("1e39"), Error);
    EXPECT_THROW(Read<std::string>("12"), Error);
    EXPECT_THROW(Read<bool>("0"), Error);
    EXPECT_THROW(Read<std::vector<int>>("{}"), Error);
    try {
        Read<int>("\"x\"");
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "cannot decode k: expected an integer, got string");
    }
}

}  // namespace
}  // namespace stiltwork::plate::json_field
