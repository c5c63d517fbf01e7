// Chord texts from the configuration to the keys a terminal delivers.

#include <gtest/gtest.h>

#include "keys.h"

namespace corvane::tui {
namespace {

struct TypableCase {
    const char* chord;
    Key key;
};

TEST(ParseChord, TypableChords) {
    const TypableCase cases[] = {
        {"Shift+!", Key::character('!')},
        {"Shift+@", Key::character('@')},
        {"Alt+1", Key::character('1', true)},
        {"Alt+2", Key::character('2', true)},
        {"Shift+C", Key::character('C')},
        {"Shift+c", Key::character('C')},
        {"Shift+X", Key::character('X')},
        {"shift+x", Key::character('X')},
        {"Ctrl+B", Key::character(2)},
        {"ctrl+b", Key::character(2)},
        {"Ctrl+Alt+B", Key::character(2, true)},
        {"Alt+Shift+b", Key::character('B', true)},
        {"F5", Key::fkey(5)},
        {"f12", Key::fkey(12)},
        {"Shift+F1", Key::fkey(13)},
        {"Shift++", Key::character('+')},
        {"Alt++", Key::character('+', true)},
        {"1", Key::character('1')},
        {"é", Key::character(U'é')},
        {" Alt+z ", Key::character('z', true)},
    };
    for (const auto& c : cases) {
        const auto key = parse_chord(c.chord);
        ASSERT_TRUE(key.has_value()) << c.chord << ": " << key.error();
        EXPECT_EQ(*key, c.key) << c.chord;
    }
}

TEST(ParseChord, UntypableChordsSayWhy) {
    const struct {
        const char* chord;
        const char* reason;
    } cases[] = {
        {"Shift+1", "Shift with this key types another character"},
        {"Shift+/", "Shift with this key types another character"},
        {"Ctrl+1", "Ctrl only combines with a letter"},
        {"Ctrl+C", "the terminal keeps this key for itself"},
        {"Ctrl+Z", "the terminal keeps this key for itself"},
        {"Ctrl+I", "the terminal keeps this key for itself"},
        {"Ctrl+Shift+B", "terminals send Ctrl+Shift+letter as Ctrl+letter"},
        {"Alt+F5", "Alt and Ctrl with an F-key differ between terminals"},
        {"F13", "unknown key \"F13\""},
        {"F0", "unknown key \"F0\""},
        {"Hyper+A", "unknown modifier \"Hyper\""},
        {"Alt+", "unknown key \"Alt+\""},
        {"", "no key"},
        {"Shift+", "unknown key \"Shift+\""},
        {"AB", "unknown key \"AB\""},
        {"Space", "Space is taken by the screen"},
    };
    for (const auto& c : cases) {
        const auto key = parse_chord(c.chord);
        ASSERT_FALSE(key.has_value()) << c.chord;
        EXPECT_EQ(key.error(), c.reason) << c.chord;
    }
}

TEST(KeyName, NamesReadBackAsTheSameKey) {
    for (const char* chord : {"!", "Alt+1", "Ctrl+B", "F5", "Shift+F2", "C"}) {
        const auto key = parse_chord(chord);
        ASSERT_TRUE(key.has_value()) << chord;
        EXPECT_EQ(key_name(*key), chord);
        EXPECT_EQ(parse_chord(key_name(*key)), key);
    }
}

}  // namespace
}  // namespace corvane::tui
