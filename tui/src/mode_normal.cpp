// The normal mode: no mode open. Moving between panes and rows, and the keys that trade or open
// a mode.

#include <string_view>

#include "actions.h"
#include "key_table.h"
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
    switch (key_action(key)) {
        case KeyAction::None: return;
        case KeyAction::Help: return s.open(help_mode(s.context().hotkeys, s.context().guards));
        case KeyAction::Down: return selection.move(1);
        case KeyAction::Up: return selection.move(-1);
        case KeyAction::Search: return s.open(search_mode());
        case KeyAction::Buy: return s.actions().open_ticket("BUY");
        case KeyAction::Sell: return s.actions().open_ticket("SELL");
        case KeyAction::Modify: return s.actions().open_modify();
        case KeyAction::Cancel: return s.actions().ask_cancel();
        case KeyAction::CancelAll: return s.actions().ask_cancel_all();
        case KeyAction::Close: return s.actions().ask_close();
        case KeyAction::Flatten: return s.actions().ask_flatten();
        case KeyAction::Account: return s.actions().pick_account();
        case KeyAction::History: return s.actions().show_history();
        case KeyAction::Log: return s.open(log_mode());
        case KeyAction::Fills: return s.open(fills_mode(s.context().journal.get()));
        case KeyAction::Quit: return s.actions().ask_quit();
    }
}

}  // namespace corvane::tui
