#include "keys.h"

#include <array>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "util/ascii.h"
#include "util/utf8.h"

namespace corvane::tui {

namespace {

struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// Symbols a US keyboard types with Shift; Shift on any other symbol or a digit gives a
// different character than the chord names, so such a chord cannot be typed as written.
constexpr std::string_view kShiftedSymbols = "~!@#$%^&*()_+{}|:\"<>?";

// Ctrl+letters the terminal keeps for itself (interrupt, suspend, flow control) or that
// arrive as Tab, Enter, newline and Backspace.
constexpr std::string_view kReservedCtrl = "CZSQIJMH";

// One UTF-8 character making up the whole text, if it is one.
std::optional<char32_t> single_char(std::string_view text) {
    if (text.empty() || !util::is_valid_utf8(text)) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (len != text.size()) return std::nullopt;
    if (len == 1) return lead;
    char32_t cp = lead & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

std::optional<int> function_number(std::string_view name) {
    if (name.size() < 2 || (name[0] != 'F' && name[0] != 'f')) return std::nullopt;
    int n = 0;
    for (char c : name.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
        if (n > 99) return std::nullopt;
    }
    if (n < 1 || n > 12) return std::nullopt;
    return n;
}

std::expected<Key, std::string> function_key(int n, const Modifiers& mods) {
    if (mods.alt || mods.ctrl) return std::unexpected("Alt and Ctrl with an F-key differ between terminals");
    return Key::fkey(mods.shift ? n + 12 : n);  // terminals send Shift+Fn as F(n+12)
}

std::expected<Key, std::string> char_key(char32_t c, const Modifiers& mods) {
    if (c < 0x21 || c == 0x7F) return std::unexpected("not a printable key");
    if (mods.ctrl) {
        if (c >= 0x80 || !std::isalpha(static_cast<int>(c)))
            return std::unexpected("Ctrl only combines with a letter");
        if (mods.shift) return std::unexpected("terminals send Ctrl+Shift+letter as Ctrl+letter");
        const char upper = static_cast<char>(std::toupper(static_cast<int>(c)));
        if (kReservedCtrl.find(upper) != std::string_view::npos)
            return std::unexpected("the terminal keeps this key for itself");
        return Key::character(static_cast<char32_t>(upper - '@'), mods.alt);
    }
    if (mods.shift) {
        if (c < 0x80 && std::isalpha(static_cast<int>(c)))
            return Key::character(static_cast<char32_t>(std::toupper(static_cast<int>(c))), mods.alt);
        if (c < 0x80 && kShiftedSymbols.find(static_cast<char>(c)) != std::string_view::npos)
            return Key::character(c, mods.alt);
        return std::unexpected("Shift with this key types another character");
    }
    return Key::character(c, mods.alt);
}

}  // namespace

std::expected<Key, std::string> parse_chord(std::string_view chord) {
    Modifiers mods;
    std::string_view rest = util::trim(chord);
    // Modifier words end with '+'; what remains is the key, which may itself be "+".
    while (true) {
        const std::size_t plus = rest.find('+');
        if (plus == std::string_view::npos || plus == 0 || plus + 1 >= rest.size()) break;
        const std::string_view word = rest.substr(0, plus);
        if (util::iequals(word, "shift")) mods.shift = true;
        else if (util::iequals(word, "alt") || util::iequals(word, "meta")) mods.alt = true;
        else if (util::iequals(word, "ctrl") || util::iequals(word, "control")) mods.ctrl = true;
        else return std::unexpected(fmt::format("unknown modifier \"{}\"", word));
        rest.remove_prefix(plus + 1);
    }
    if (rest.empty()) return std::unexpected("no key");
    if (const auto n = function_number(rest)) return function_key(*n, mods);
    if (util::iequals(rest, "space")) return std::unexpected("Space is taken by the screen");
    const auto c = single_char(rest);
    if (!c) return std::unexpected(fmt::format("unknown key \"{}\"", rest));
    return char_key(*c, mods);
}

std::string key_name(const Key& key) {
    if (key.kind == Key::Kind::Function) {
        return key.function > 12 ? fmt::format("Shift+F{}", key.function - 12)
                                 : fmt::format("F{}", key.function);
    }
    std::string name = key.alt ? "Alt+" : "";
    if (key.ch >= 1 && key.ch <= 26) {
        name += fmt::format("Ctrl+{}", static_cast<char>('A' + key.ch - 1));
    } else {
        util::append_utf8(name, key.ch);
    }
    return name;
}

}  // namespace corvane::tui
