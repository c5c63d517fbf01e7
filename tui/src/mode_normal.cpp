// The normal mode: no mode open. Moving between panes and rows, and the keys that trade or open
// a mode.

#include <string_view>

#include "actions.h"
#include "screen.h"

namespace corvane::tui {

void normal_input(const Input& in, Screen& s) {
    Selection& selection = s.selection(s.focus());
    switch (in.type) {
        case Input::Type::Tab: return s.move_focus(1);
        case Input::Type::BackTab: return s.move_focus(-1);
        case Input::Type::Up: return selection.move(-1);
        case Input::Type::Down: return selection.move(1);
        case Input::Type::PageUp: return selection.move(-10);
        case Input::Type::PageDown: return selection.move(10);
        case Input::Type::Enter: return s.actions().show_info();
        case Input::Type::Key: break;
        default: return;
    }
    const Key& key = in.key;
    if (const Hotkey* hotkey = s.context().hotkeys.find(key)) return s.actions().hotkey(*hotkey);
    if (key.alt || key.kind != Key::Kind::Char) return;
    switch (key.ch) {
        case '?': return s.open(help_mode(s.context().hotkeys, s.context().guards));
        case 'j': return selection.move(1);
        case 'k': return selection.move(-1);
        case '/': return s.open(search_mode());
        case 'b': return s.actions().open_ticket("BUY");
        case 's': return s.actions().open_ticket("SELL");
        case 'c': return s.actions().ask_cancel();
        case 'x': return s.actions().ask_close();
        case 'a': return s.actions().pick_account();
        case 'h': return s.actions().show_history();
        case 'l': return s.open(log_mode());
        case 'f': return s.open(fills_mode(s.context().journal.get()));
        case 'q': return s.actions().ask_quit();
        default: return;
    }
}

std::vector<Key> reserved_keys() {
    std::vector<Key> keys;
    for (char c : std::string_view("?/bscxahlfqjkyYnN")) keys.push_back(Key::character(static_cast<char32_t>(c)));
    return keys;
}

}  // namespace corvane::tui
