/*
 * Holds the JSON and MessagePack nesting checks to at most 64 containers open at once. Each check
 * takes the raw text or bytes and either returns or throws Error, so the tests feed it strings
 * built by repetition on both sides of the limit.
 */
#include "core/nesting.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/error.hpp"

namespace stiltwork::core {
namespace {

TEST(Nesting, RefusesDeepJSONAndKeepsBracketsInStrings) {
    EXPECT_NO_THROW(CheckJSONNesting(std::string(64, '[') + std::string(64, ']')));
    EXPECT_THROW(CheckJSONNesting(std::string(65, '[') + std::string(65, ']')), Error);
    // Nothing here is ever closed, so the check has to throw on the depth reached and not wait for
    // a matching bracket.
    EXPECT_THROW(CheckJSONNesting(std::string(200000, '[')), Error);
    EXPECT_NO_THROW(
        CheckJSONNesting(R"({"a": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"[[["})"));
    // Sibling containers do not add up.
    std::string wide = "[";
    // Each pass opens and closes two arrays, so the depth peaks at 3 although 2001 brackets are
    // opened in all.
    for (int i = 0; i < 1000; ++i) wide += "[[]],";
    wide += "0]";
    EXPECT_NO_THROW(CheckJSONNesting(wide));
}

TEST(Nesting, RefusesDeepMessagePackOfEveryContainerKind) {
    EXPECT_THROW(CheckMsgPackNesting(std::string(200000, '\x91') + '\xc0'), Error);  // fixarray of one
    try {
        CheckMsgPackNesting(std::string(65, '\x81') + std::string(65 * 2, '\xc0'));  // fixmap
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "MessagePack nested deeper than 64 levels");
    }
    std::string array16;
    // The explicit length of 3 keeps the zero byte, at which a plain C string would end.
    for (int i = 0; i < 70; ++i) array16 += std::string("\xdc\x00\x01", 3);
    EXPECT_THROW(CheckMsgPackNesting(array16), Error);
    // A real request: maps, strings, binaries and numbers of every width pass untouched.
    nlohmann::json doc = {{"config", {{"ProjectorWidth", 2560}, {"XYRes", 47.25}, {"Name", "x"}}},
                          {"count", 4000000000u},
                          {"buffers", {nlohmann::json::binary({1, 2, 3, 4, 5})}},
                          {"profiles", {{{"Depth", -50}, {"CustomValues", nlohmann::json::object()}}}}};
    auto bytes = nlohmann::json::to_msgpack(doc);
    EXPECT_NO_THROW(CheckMsgPackNesting(std::string(bytes.begin(), bytes.end())));
    // Truncated bodies are the decoder's to report.
    EXPECT_NO_THROW(CheckMsgPackNesting(std::string("\xdd\xff\xff\xff\xff", 5)));
    // The header promises 4294967295 bytes and none follow, so skipping the content must stop at
    // the end of the input.
    EXPECT_NO_THROW(CheckMsgPackNesting(std::string("\xc6\xff\xff\xff\xff", 5)));
}

}  // namespace
}  // namespace stiltwork::core
