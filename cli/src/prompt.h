#pragma once
// The question an order command asks before it sends, when a person is at the terminal.

#include <cstdio>
#include <string>
#include <string_view>

namespace corvane::cli {

// True when standard input is a terminal: a person can be asked. A script must pass --yes.
bool stdin_is_terminal();

// Writes "{question} [y/N] " to `out` and reads one line from `in`: true for "y" or "yes" (any
// case, blanks around ignored), false for anything else, an empty line or the end of input.
bool confirm(std::string_view question, std::FILE* in, std::FILE* out);

// "DU123456 (PAPER)", "U7654321 (LIVE)": how the prompts name the account an order goes to.
std::string account_label(std::string_view account_id, bool paper);

}  // namespace corvane::cli
