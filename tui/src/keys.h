#pragma once
// Keys as the terminal delivers them, and the chord texts of the configuration ("Shift+!",
// "Alt+1", "Ctrl+B", "F5") that name them.

#include <expected>
#include <string>
#include <string_view>

namespace corvane::tui {

struct Key {
    enum class Kind { Char, Function };
    Kind kind = Kind::Char;
    char32_t ch = 0;    // Char: the character received (Ctrl+letter arrives as 1..26)
    int function = 0;   // Function: the F-key number as curses numbers it (Shift+F1 is 13)
    bool alt = false;   // preceded by Escape, as terminals send Alt+key

    static Key character(char32_t c, bool alt = false) { return {Kind::Char, c, 0, alt}; }
    static Key fkey(int n) { return {Kind::Function, 0, n, false}; }
    bool operator==(const Key&) const = default;
};

// The key a chord names, or why no terminal can deliver it as a key of its own.
std::expected<Key, std::string> parse_chord(std::string_view chord);

// Short name for help and messages: "!", "Alt+1", "Ctrl+B", "F5".
std::string key_name(const Key& key);

}  // namespace corvane::tui
