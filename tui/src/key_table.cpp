#include "key_table.h"

namespace corvane::tui {

namespace {

constexpr KeyBinding kKeys[] = {
    {0, KeyAction::None, "Tab / Shift+Tab", "next / previous pane"},
    {0, KeyAction::None, "Up/Down PgUp/PgDn", "select a row"},
    {U'j', KeyAction::Down, "j / k", "select the next / previous row"},
    {U'k', KeyAction::Up, "", ""},
    {U'/', KeyAction::Search, "/", "search a symbol, Enter adds it to the watchlist"},
    {0, KeyAction::None, "Enter", "instrument details (watchlist)"},
    {U'b', KeyAction::Buy, "b / s", "order ticket, buy / sell"},
    {U's', KeyAction::Sell, "", ""},
    {U'm', KeyAction::Modify, "m", "modify the selected working order"},
    {U'c', KeyAction::Cancel, "c", "cancel the selected order"},
    {U'K', KeyAction::CancelAll, "K", "cancel all working orders of this client (asks first)"},
    {U'x', KeyAction::Close, "x", "close the selected position (less what working orders close)"},
    {U'F', KeyAction::Flatten, "F", "flatten: cancel the symbol's working orders, then close"},
    {U'a', KeyAction::Account, "a", "switch account"},
    {U'h', KeyAction::History, "h", "today's order history"},
    {U'f', KeyAction::Fills, "f", "today's fills, commissions, realized P&L"},
    {U'l', KeyAction::Log, "l", "message log (scroll back, / searches)"},
    {U'?', KeyAction::Help, "?", "this help"},
    {U'q', KeyAction::Quit, "q", "quit"},
    // The answers of a question: never a hotkey, or a hotkey pressed as the answer would trade.
    {U'y', KeyAction::None, "y / n", "answer a question (Esc: no)"},
    {U'Y', KeyAction::None, "", ""},
    {U'n', KeyAction::None, "", ""},
    {U'N', KeyAction::None, "", ""},
};

}  // namespace

std::span<const KeyBinding> key_table() { return kKeys; }

KeyAction key_action(const Key& key) {
    if (key.alt || key.kind != Key::Kind::Char) return KeyAction::None;
    for (const KeyBinding& b : kKeys) {
        if (b.key != 0 && b.key == key.ch) return b.action;
    }
    return KeyAction::None;
}

std::vector<Key> reserved_keys() {
    std::vector<Key> keys;
    for (const KeyBinding& b : kKeys) {
        if (b.key != 0) keys.push_back(Key::character(b.key));
    }
    return keys;
}

}  // namespace corvane::tui
