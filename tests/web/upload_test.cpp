/*
 * Checks the helpers that read typed values out of a request: numbers, raw bytes, JSON and meshes.
 * Form builds a multipart request in memory and ErrorOf turns a thrown Error into text, so the
 * tests can compare messages word for word.
 */
#include "web/upload.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"

namespace stiltwork::web {
namespace {

// Each value becomes a part with an empty file name and content type. The header is needed for the
// request to count as multipart; no body is parsed.
httplib::Request Form(std::initializer_list<std::pair<const char*, const char*>> values) {
    httplib::Request req;
    req.method = "POST";
    req.set_header("Content-Type", "multipart/form-data; boundary=x");
    for (const auto& [name, value] : values) req.files.emplace(name, httplib::MultipartFormData{name, value, "", ""});
    return req;
}

// Catches only Error; another exception type escapes and fails the test. A call that wrongly
// succeeds yields "no error", which matches no expected message.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(ScalarFields, ParseOrFailWithTheParserText) {
    // "big" is 2^32, one more than a uint32 can hold; 4294967295 must still parse.
    auto req = Form({{"n", "42"}, {"neg", "-7"}, {"f", "1.5"}, {"bad", "abc"}, {"big", "4294967296"}, {"empty", ""}});
    EXPECT_EQ(Uint32(req, "n"), 42u);
    EXPECT_EQ(Int(req, "neg"), -7);
    EXPECT_FLOAT_EQ(Float32(req, "f"), 1.5f);
    EXPECT_EQ(Uint32(Form({{"max", "4294967295"}}), "max"), 4294967295u);

    EXPECT_EQ(ErrorOf([&] { Uint32(req, "bad"); }),
              R"(parsing uint32 failed: parsing "abc": invalid syntax, value: abc)");
    // For an unsigned field the minus sign is a syntax error, not a range error.
    EXPECT_EQ(ErrorOf([&] { Uint32(req, "neg"); }),
              R"(parsing uint32 failed: parsing "-7": invalid syntax, value: -7)");
    EXPECT_EQ(ErrorOf([&] { Uint32(req, "big"); }),
              R"(parsing uint32 failed: parsing "4294967296": value out of range, value: 4294967296)");
    EXPECT_EQ(ErrorOf([&] { Int(req, "bad"); }), R"(parsing "abc": invalid syntax)");
    EXPECT_EQ(ErrorOf([&] { Int(req, "big"); }), R"(parsing "4294967296": value out of range)");
    EXPECT_EQ(ErrorOf([&] { Float32(req, "bad"); }), R"(parsing "abc": invalid syntax)");

    // Clears earlier entries, so the log line found below comes from the calls in between.
    log::ResetForTests();
    EXPECT_EQ(ErrorOf([&] { Uint32(req, "missing"); }), "expected parameter is not set: missing");
    // An empty value is reported just like a missing one.
    EXPECT_EQ(ErrorOf([&] { Int(req, "empty"); }), "expected parameter is not set: empty");
    EXPECT_EQ(ErrorOf([&] { Float32(req, "missing"); }), "expected parameter is not set: missing : ");
    EXPECT_NE(log::Display().find(R"("module":"web","level":"Error","msg":"expected parameter is not set missing")"),
              std::string::npos);
}

TEST(ScalarFields, QueryAndUrlEncodedValuesCountToo) {
    httplib::Request req;
    req.params.emplace("layer", "12");
    EXPECT_EQ(Int(req, "layer"), 12);
}

TEST(UploadedFiles, MissingPartsAndBadJsonNameTheirCause) {
    auto req = Form({{"Object", "{\"UUID\": \"a\"}"}, {"broken", "{nope"}});
    EXPECT_EQ(AsJSONFile(req, "Object")["UUID"], "a");
    EXPECT_EQ(ErrorOf([&] { AsBytes(req, "file"); }), "reading upload as bytes: no such file");
    // The byte reader's message is kept whole behind the JSON reader's own prefix.
    EXPECT_EQ(ErrorOf([&] { AsJSONFile(req, "file"); }),
              "parsing json file error: reading upload as bytes: no such file");
    // rfind with position 0 tests for a prefix; what follows is left open.
    EXPECT_EQ(ErrorOf([&] { AsJSONFile(req, "broken"); }).rfind("unmarshal json file error: ", 0), 0u);
    httplib::Request plain;
    EXPECT_EQ(ErrorOf([&] { AsBytes(plain, "file"); }).rfind("reading upload as bytes: ", 0), 0u);
    // An empty mesh part is an empty mesh, not an error.
    EXPECT_EQ(AsMeshBuffer(Form({{"input", ""}}), "input").Count(), 0u);
}

}  // namespace
}  // namespace stiltwork::web
