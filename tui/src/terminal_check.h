#pragma once
// Whether the terminal corvane-tui would draw on can show its screen, checked before it logs in:
// a dumb or unknown terminal, or standard input or output that is no terminal, would otherwise
// end in garbage or a bare failure after the login.

#include <optional>
#include <string>

namespace corvane::tui {

struct TerminalFacts {
    bool stdin_is_tty = true;
    bool stdout_is_tty = true;
    std::optional<std::string> term;  // TERM, absent when unset
    bool term_known = true;           // the terminfo database describes TERM
};

// What is wrong, in a line that names the value; nullopt when the screen can be drawn.
std::optional<std::string> terminal_problem(const TerminalFacts& facts);

// The facts of this process: its descriptors 0 and 1, TERM and the terminfo database.
TerminalFacts probe_terminal();

}  // namespace corvane::tui
