#pragma once
// The keys of the normal mode in one table: the key, what it does and its help text. The normal
// mode dispatches from it, the hotkey binder refuses its keys, and the help screen lists it, so
// the three cannot disagree.

#include <span>
#include <string_view>
#include <vector>

#include "keys.h"

namespace corvane::tui {

enum class KeyAction {
    None,  // a key some mode answers (y / n) or a line of help only
    Help,
    Down,
    Up,
    Search,
    Buy,
    Sell,
    Modify,
    Cancel,
    CancelAll,
    Close,
    Flatten,
    Account,
    History,
    Fills,
    Log,
    Quit,
};

struct KeyBinding {
    char32_t key;           // the character typed; 0 for a help line of keys that are no character
    KeyAction action;
    std::string_view keys;  // as the help screen names them
    std::string_view help;  // empty: not listed
};

std::span<const KeyBinding> key_table();

// The action of a plain character key, or None.
KeyAction key_action(const Key& key);

// Every character the screen itself uses, which no hotkey may take.
std::vector<Key> reserved_keys();

}  // namespace corvane::tui
