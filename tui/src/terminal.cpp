#include "terminal.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <curses.h>

#include "text_width.h"

namespace corvane::tui {

std::atomic<int> g_signal{0};

namespace {

constexpr int kAltWaitMs = 30;  // an Escape followed this soon by a key is Alt+key

void on_signal(int sig) { g_signal.store(sig); }

}  // namespace

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked key read returns so the loop sees the flag
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

std::expected<std::unique_ptr<Terminal>, std::string> Terminal::open(ThemeName theme) {
    // newterm, unlike initscr, reports a terminal it cannot drive instead of ending the process.
    if (!newterm(nullptr, stdout, stdin)) return std::unexpected("cannot set up the terminal (is TERM set?)");
    return std::unique_ptr<Terminal>(new Terminal(theme));
}

Terminal::Terminal(ThemeName theme) : theme_(theme) {
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(kAltWaitMs);
    curs_set(0);
    if (theme_ != ThemeName::Mono && has_colors()) {
        start_color();
        use_default_colors();
        colour_ = true;
        for (int r = 0; r < static_cast<int>(Role::Count); ++r) {
            const Style s = style_for(theme_, static_cast<Role>(r));
            init_pair(static_cast<short>(r + 1), s.fg, s.bg);
        }
    }
}

Terminal::~Terminal() {
    endwin();
    std::fflush(stdout);
}

int Terminal::rows() const { return LINES; }
int Terminal::cols() const { return COLS; }

int Terminal::attributes(Role role) const {
    const Style s = style_for(theme_, role);
    int attr = 0;
    if (colour_) attr |= COLOR_PAIR(static_cast<int>(role) + 1);
    if (s.bold) attr |= A_BOLD;
    if (s.reverse) attr |= A_REVERSE;
    if (s.blink) attr |= A_BLINK;
    if (s.underline) attr |= A_UNDERLINE;
    return attr;
}

Input Terminal::read(int timeout_ms) {
    timeout(timeout_ms);
    wint_t ch = 0;
    const int kind = get_wch(&ch);
    if (kind == ERR) return {};
    if (kind == KEY_CODE_YES) {
        switch (ch) {
            case KEY_UP: return {Input::Type::Up};
            case KEY_DOWN: return {Input::Type::Down};
            case KEY_LEFT: return {Input::Type::Left};
            case KEY_RIGHT: return {Input::Type::Right};
            case KEY_PPAGE: return {Input::Type::PageUp};
            case KEY_NPAGE: return {Input::Type::PageDown};
            case KEY_HOME: return {Input::Type::Home};
            case KEY_END: return {Input::Type::End};
            case KEY_BTAB: return {Input::Type::BackTab};
            case KEY_ENTER: return {Input::Type::Enter};
            case KEY_BACKSPACE: return {Input::Type::Backspace};
            case KEY_RESIZE: return {Input::Type::Resize};
            default: break;
        }
        if (ch >= KEY_F(1) && ch <= KEY_F(24)) return {Input::Type::Key, Key::fkey(static_cast<int>(ch - KEY_F0))};
        return {};
    }
    switch (ch) {
        case '\t': return {Input::Type::Tab};
        case '\r': case '\n': return {Input::Type::Enter};
        case 127: case 8: return {Input::Type::Backspace};
        case 27: {
            timeout(kAltWaitMs);
            wint_t next = 0;
            const int k = get_wch(&next);
            if (k == OK && next != 27) return {Input::Type::Key, Key::character(static_cast<char32_t>(next), true)};
            return {Input::Type::Escape};
        }
        default: return {Input::Type::Key, Key::character(static_cast<char32_t>(ch))};
    }
}

void Terminal::clear() { erase(); }

void Terminal::put(int row, int col, std::string_view text, int width, Role role, bool right_align) {
    if (row < 0 || row >= LINES || col >= COLS || width <= 0) return;
    width = std::min(width, COLS - col);
    const std::string cell = fit(text, width, right_align);
    const int attr = attributes(role);
    attron(attr);
    mvaddstr(row, col, cell.c_str());
    attroff(attr);
}

void Terminal::present() { refresh(); }

void Terminal::beep() { ::beep(); }

}  // namespace corvane::tui
