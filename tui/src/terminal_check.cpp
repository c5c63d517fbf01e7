#include "terminal_check.h"

#include <unistd.h>

#include <cstdlib>

#include <curses.h>
#include <term.h>
#include <fmt/format.h>

#include "util/safe_text.h"

namespace corvane::tui {

std::optional<std::string> terminal_problem(const TerminalFacts& facts) {
    if (!facts.stdin_is_tty || !facts.stdout_is_tty) {
        const char* which = !facts.stdin_is_tty && !facts.stdout_is_tty ? "standard input and output are"
                            : !facts.stdin_is_tty                      ? "standard input is"
                                                                       : "standard output is";
        return fmt::format("corvane-tui needs a terminal: {} not a terminal (run it in a terminal window; "
                           "corvane-cli prints reports to pipes and files)",
                           which);
    }
    if (!facts.term || facts.term->empty())
        return std::string("corvane-tui needs a terminal type: TERM is ") + (facts.term ? "empty" : "not set") +
               " (set it to your terminal's, e.g. TERM=xterm-256color)";
    const std::string shown = util::terminal_safe(*facts.term);
    if (*facts.term == "dumb")
        return fmt::format("corvane-tui cannot draw on TERM={}: that terminal has no cursor control "
                           "(use a terminal emulator such as xterm, or set TERM to its type)",
                           shown);
    if (!facts.term_known)
        return fmt::format("corvane-tui does not know TERM={}: the terminfo database has no entry for it "
                           "(install ncurses-term, or set TERM to a known type such as xterm-256color)",
                           shown);
    return std::nullopt;
}

TerminalFacts probe_terminal() {
    TerminalFacts facts;
    facts.stdin_is_tty = ::isatty(STDIN_FILENO) == 1;
    facts.stdout_is_tty = ::isatty(STDOUT_FILENO) == 1;
    if (const char* term = std::getenv("TERM")) facts.term = term;
    if (facts.term && !facts.term->empty() && facts.stdout_is_tty) {
        // Reads the entry only; the screen is set up later by newterm.
        int status = 0;
        TERMINAL* saved = cur_term;
        facts.term_known = ::setupterm(facts.term->c_str(), STDOUT_FILENO, &status) == OK && status == 1;
        if (cur_term != saved) ::del_curterm(set_curterm(saved));
    }
    return facts;
}

}  // namespace corvane::tui
