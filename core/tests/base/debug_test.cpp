// The debug switch and the renderers used in "[state]" / "[ws]" lines.

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "util/debug.h"

namespace corvane::util {
namespace {

TEST(ReadDebugEnv, SetMeansOnEvenWhenEmptyButNotWhenInvalidUtf8) {
    struct Case {
        const char* value;  // nullptr: unset
        bool expected;
    };
    const Case cases[] = {
        {nullptr, false}, {"", true}, {"1", true}, {"0", true}, {"yes", true},
        {"caf\xc3\xa9", true}, {"\xff", false}, {"ab\xc3", false}, {"\xed\xa0\x80", false},
    };
    for (const auto& c : cases) {
        if (c.value) {
            ::setenv("CORVANE_DEBUG", c.value, 1);
        } else {
            ::unsetenv("CORVANE_DEBUG");
        }
        EXPECT_EQ(read_debug_env(), c.expected) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("CORVANE_DEBUG");
}

TEST(DebugText, QuotesAndEscapes) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"U1", R"("U1")"},
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0", 4), R"("nul\0")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"\xc2\x85", R"("\u{85}")"},
        {"'single'", R"("'single'")"},
        {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\x94\""},
        {"bad\xff", "\"bad\xef\xbf\xbd\""},
        // A broken sequence becomes one U+FFFD for its longest valid-looking prefix.
        {"cut\xe2\x82", "\"cut\xef\xbf\xbd\""},
        {"\xe2\x82" "A", "\"\xef\xbf\xbd" "A\""},
        {"\xf0\x9f\x98", "\"\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.in), c.out);
}

TEST(DebugRenderers, ScalarsListsAndOptionals) {
    EXPECT_EQ(debug_f64(2.5), "2.5");
    EXPECT_EQ(debug_f64(10.0), "10.0");
    EXPECT_EQ(debug_f64(-0.5), "-0.5");
    EXPECT_EQ(debug_f64(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(debug_i64(-7), "-7");
    EXPECT_EQ(debug_flag(true), "true");
    EXPECT_EQ(debug_flag(false), "false");

    EXPECT_EQ(debug_text_list({}), "[]");
    EXPECT_EQ(debug_text_list({"A", "B"}), R"(["A", "B"])");
    EXPECT_EQ(debug_text_list({"q\""}), R"(["q\""])");

    EXPECT_EQ(debug_opt_text(std::nullopt), "None");
    EXPECT_EQ(debug_opt_text(std::string("U1")), R"(Some("U1"))");
    EXPECT_EQ(debug_opt_f64(std::nullopt), "None");
    EXPECT_EQ(debug_opt_f64(10.0), "Some(10.0)");
    EXPECT_EQ(debug_opt_i64(42), "Some(42)");
    EXPECT_EQ(debug_opt_flag(false), "Some(false)");
    EXPECT_EQ(debug_opt_flag(std::nullopt), "None");
}

}  // namespace
}  // namespace corvane::util
