#pragma once
// Typing into a text field: printable characters are appended, Backspace removes the last
// character (a whole UTF-8 sequence).

#include <string>

#include "terminal.h"

namespace corvane::tui {

// True when the input edited `text`.
bool edit_text(std::string& text, const Input& input);

}  // namespace corvane::tui
