// The JSON writer and the shortest double text behind it.

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "util/float_text.h"
#include "util/json_writer.h"

namespace corvane::util {
namespace {

struct F64Case {
    double value;
    const char* json;
    const char* debug;
};

TEST(FloatText, ShortestRoundTripForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const F64Case cases[] = {
        {0.0, "0.0", "0.0"},
        {-0.0, "-0.0", "-0.0"},
        {5.0, "5.0", "5.0"},
        {-3.0, "-3.0", "-3.0"},
        {0.25, "0.25", "0.25"},
        {2.5, "2.5", "2.5"},
        {123.0, "123.0", "123.0"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {1234567.125, "1234567.125", "1234567.125"},
        {1e15, "1000000000000000.0", "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0", "9007199254740992.0"},
        {1e16, "1e16", "1e16"},
        {1.5e16, "1.5e16", "1.5e16"},
        {1e21, "1e21", "1e21"},
        {-2.5e300, "-2.5e300", "-2.5e300"},
        {1e-4, "0.0001", "0.0001"},
        {1e-5, "0.00001", "1e-5"},
        {1.25e-5, "0.0000125", "1.25e-5"},
        {1e-6, "1e-6", "1e-6"},
        {1.5e-7, "1.5e-7", "1.5e-7"},
        {5e-324, "5e-324", "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308", "1.7976931348623157e308"},
        {inf, "null", "inf"},
        {-inf, "null", "-inf"},
        {nan, "null", "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f64_json_text(c.value), c.json) << c.json;
        EXPECT_EQ(f64_debug_text(c.value), c.debug) << c.debug;
    }
}

double parse(const std::string& text) {
    double value = std::nan("");
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

TEST(FloatText, JsonTextReadsBackExactly) {
    const double values[] = {0.1, 1.0 / 3.0, 123456.789, 6.02214076e23, 1.602176634e-19,
                             4.9406564584124654e-324, 2.2250738585072014e-308, 98765.4321e-9};
    for (double v : values) {
        const std::string text = f64_json_text(v);
        EXPECT_EQ(parse(text), v) << text;
        EXPECT_EQ(parse(f64_debug_text(v)), v) << text;
    }
}

// JSON's required escapes, and DEL and C1 controls too (a document printed on a terminal must
// not steer it); invalid UTF-8 becomes U+FFFD, so a document is always valid UTF-8.
TEST(JsonQuote, EscapesExactlyTheRequiredCharactersAndTerminalControls) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", R"("\u007f")"},
        {"\xc2\x80 \xc2\x9b" "2J \xc2\x9f", R"("\u0080 \u009b2J \u009f")"},
        {"\xc2\xa0", "\"\xc2\xa0\""},
        {"a\x9b" "b", "\"a\xef\xbf\xbd" "b\""},
        {"\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"x\xe2\x82", "\"x\xef\xbf\xbd\""},
        {"/slash", R"("/slash")"},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\x88", "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\x88\""},
        {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_quote(c.in), c.out);
}

TEST(JsonWriter, RawJsonLosesItsTerminalControlsNotItsMeaning) {
    JsonWriter w;
    w.begin_array().raw("{\"s\":\"a\x7f\xc2\x9b" "2J\xe6\x97\xa5\",\"bad\":\"\x9b\"}").end_array();
    EXPECT_EQ(w.text(), "[{\"s\":\"a\\u007f\\u009b2J\xe6\x97\xa5\",\"bad\":\"\xef\xbf\xbd\"}]");
}

void write_sample(JsonWriter& w) {
    w.begin_object();
    w.key("s").string("x");
    w.key("n").number(5.0);
    w.key("i").integer(-42);
    w.key("u").unsigned_integer(18446744073709551615ull);
    w.key("b").boolean(false);
    w.key("z").null();
    w.key("list").begin_array().integer(1).begin_object().key("k").boolean(true).end_object().end_array();
    w.key("empty_list").begin_array().end_array();
    w.key("empty_obj").begin_object().end_object();
    w.key("raw").raw(R"({"pre":[1,2]})");
    w.end_object();
}

TEST(JsonWriter, CompactLayout) {
    JsonWriter w;
    write_sample(w);
    EXPECT_EQ(w.text(),
              R"({"s":"x","n":5.0,"i":-42,"u":18446744073709551615,"b":false,"z":null,)"
              R"("list":[1,{"k":true}],"empty_list":[],"empty_obj":{},"raw":{"pre":[1,2]}})");
}

TEST(JsonWriter, IndentedLayoutUsesTwoSpacesPerLevel) {
    JsonWriter w(JsonWriter::Layout::Indented);
    write_sample(w);
    EXPECT_EQ(w.text(), R"({
  "s": "x",
  "n": 5.0,
  "i": -42,
  "u": 18446744073709551615,
  "b": false,
  "z": null,
  "list": [
    1,
    {
      "k": true
    }
  ],
  "empty_list": [],
  "empty_obj": {},
  "raw": {"pre":[1,2]}
})");
}

TEST(JsonWriter, TopLevelScalarsAndArrays) {
    EXPECT_EQ(JsonWriter().string("a\nb").text(), R"("a\nb")");
    EXPECT_EQ(JsonWriter().number(std::nan("")).text(), "null");
    EXPECT_EQ(JsonWriter().integer(std::numeric_limits<std::int64_t>::min()).text(),
              "-9223372036854775808");
    EXPECT_EQ(JsonWriter().begin_array().number(1.5).string("x").null().end_array().text(),
              R"([1.5,"x",null])");
    EXPECT_EQ(JsonWriter(JsonWriter::Layout::Indented).begin_array().end_array().text(), "[]");
    EXPECT_EQ(JsonWriter(JsonWriter::Layout::Indented).begin_array().integer(1).integer(2).end_array().text(),
              "[\n  1,\n  2\n]");
}

TEST(JsonWriter, OptionalValuesWriteNullWhenAbsent) {
    JsonWriter w;
    w.begin_array()
        .opt_string(std::nullopt).opt_string(std::string("t"))
        .opt_number(std::nullopt).opt_number(2.0)
        .opt_integer(std::nullopt).opt_integer(7)
        .opt_boolean(std::nullopt).opt_boolean(true)
        .end_array();
    EXPECT_EQ(w.text(), R"([null,"t",null,2.0,null,7,null,true])");
}

TEST(JsonWriter, ElementKeepsDocumentOrderAndNormalisesNumbers) {
    simdjson::dom::parser parser;
    const std::string doc =
        R"({"z": 1, "a": [1.50, -0, 1E2, 18446744073709551615, -9223372036854775808],
            "s": "q\"\u0001\u00e9", "t": true, "n": null, "o": {}})";
    auto root = parser.parse(doc);
    ASSERT_FALSE(root.error());

    JsonWriter compact;
    compact.element(root.value());
    EXPECT_EQ(compact.text(),
              "{\"z\":1,\"a\":[1.5,0,100.0,18446744073709551615,-9223372036854775808],"
              "\"s\":\"q\\\"\\u0001\xc3\xa9\",\"t\":true,\"n\":null,\"o\":{}}");

    JsonWriter indented(JsonWriter::Layout::Indented);
    indented.begin_object().key("body").element(root.value()["a"].value()).end_object();
    EXPECT_EQ(indented.text(),
              "{\n  \"body\": [\n    1.5,\n    0,\n    100.0,\n    18446744073709551615,\n"
              "    -9223372036854775808\n  ]\n}");
}

// Parsed values written compactly between values and members the writer adds itself.
TEST(JsonWriter, CompactElementsInsideAWrittenDocument) {
    simdjson::dom::parser parser;
    auto root = parser.parse(std::string(R"({"a": [[], [1, [2, {}]], {"b": {"c": [true, null]}}], "d": "x"})"));
    ASSERT_FALSE(root.error());
    JsonWriter w;
    w.begin_array().element(root.value()["a"].value()).integer(3).element(root.value()["d"].value());
    w.begin_object().key("k").element(root.value()).key("n").null().end_object().end_array();
    EXPECT_EQ(w.text(), R"([[[],[1,[2,{}]],{"b":{"c":[true,null]}}],3,"x",)"
                        R"({"k":{"a":[[],[1,[2,{}]],{"b":{"c":[true,null]}}],"d":"x"},"n":null}])");
}

TEST(JsonWriter, TakeMovesTheText) {
    JsonWriter w;
    w.begin_object().key("a").integer(1).end_object();
    const std::string text = w.take();
    EXPECT_EQ(text, R"({"a":1})");
}

}  // namespace
}  // namespace corvane::util
