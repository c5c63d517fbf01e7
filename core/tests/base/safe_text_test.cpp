// The one function that makes outside text safe for a terminal: control sequences a hostile
// server could send come out as visible text, invalid UTF-8 as U+FFFD, and everything a person
// should read (accents, wide characters, emoji) as it came.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "util/safe_text.h"
#include "util/utf8.h"

namespace {

using corvane::util::LineBreaks;
using corvane::util::terminal_safe;

struct Case {
    std::string name;
    std::string input;
    std::string expected;
};

TEST(TerminalSafe, EscapesControlsAndReplacesInvalidUtf8) {
    const std::vector<Case> cases = {
        {"plain ASCII", "EURUSD 1.0850", "EURUSD 1.0850"},
        {"tab kept", "a\tb", "a\tb"},
        {"ESC of a CSI clear screen", "\x1b[2J", "\\x1b[2J"},
        {"BEL", "ding\x07", "ding\\x07"},
        {"OSC 52 clipboard write", "\x1b]52;c;ZWNobyBwd25lZA==\x07", "\\x1b]52;c;ZWNobyBwd25lZA==\\x07"},
        {"NUL and CR", std::string("a\0b\rc", 5), "a\\x00b\\x0dc"},
        {"line break in a one-line text", "x\ny", "x\\x0ay"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 CSI as UTF-8 (U+009B)", "\xc2\x9b" "2J", "\\u009b2J"},
        {"C1 OSC and ST (U+009D, U+009C)", "\xc2\x9d" "52;c;x\xc2\x9c", "\\u009d52;c;x\\u009c"},
        {"a raw C1 byte is invalid UTF-8", "\x9b" "2J", "\xef\xbf\xbd" "2J"},
        {"truncated sequence", "ab\xe2\x82", "ab\xef\xbf\xbd"},
        {"overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"accented letters", "Zürich Société", "Zürich Société"},
        {"wide characters", "日本株 ＥＵＲ", "日本株 ＥＵＲ"},
        {"emoji beyond the BMP", "🚀 up", "🚀 up"},
        {"U+00A0 is no control", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminal_safe(c.input), c.expected) << c.name;
        // Safe text stays as it is: applying the function twice changes nothing.
        EXPECT_EQ(terminal_safe(terminal_safe(c.input)), c.expected) << c.name;
    }
}

TEST(TerminalSafe, DocumentsKeepTheirLineBreaksOnly) {
    EXPECT_EQ(terminal_safe("one\ntwo\n", LineBreaks::Keep), "one\ntwo\n");
    EXPECT_EQ(terminal_safe("one\r\ntwo\x1b[A", LineBreaks::Keep), "one\\x0d\ntwo\\x1b[A");
}

TEST(TerminalSafe, NoControlByteSurvivesAnyInput) {
    // Every single byte, and every byte after a lead byte, comes out valid UTF-8 free of C0, DEL
    // and C1.
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        inputs.emplace_back(1, static_cast<char>(a));
        for (const char lead : {'\xc2', '\xe0', '\xf0'}) inputs.push_back(std::string{lead, static_cast<char>(a)});
    }
    for (const std::string& input : inputs) {
        const std::string out = terminal_safe(input);
        EXPECT_TRUE(corvane::util::is_valid_utf8(out));
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto byte = static_cast<unsigned char>(out[i]);
            EXPECT_FALSE(byte < 0x20 && byte != '\t') << "byte " << int(byte) << " from input " << int((unsigned char)input[0]);
            EXPECT_NE(byte, 0x7F);
            if (byte == 0xC2 && i + 1 < out.size()) {
                const auto next = static_cast<unsigned char>(out[i + 1]);
                EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 from input " << int((unsigned char)input[0]);
            }
        }
    }
}

}  // namespace
