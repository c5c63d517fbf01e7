#pragma once
// Colour themes: "dark" (the default), "light" and "mono"; NO_COLOR asks for mono.

#include <optional>
#include <string>

namespace corvane::tui {

enum class ThemeName { Dark, Light, Mono };

// What draws each part of the screen: Header the top bar and footer, Columns a pane's column
// names, Selected the selected row, Flash a row that just filled, was rejected or moved.
enum class Role { Normal, Title, Header, Live, Paper, Ended, Selected, Up, Down, Help, Columns, Flash, Count };

struct Style {
    short fg = -1;  // curses colour number; -1 is the terminal's own
    short bg = -1;
    bool bold = false;
    bool reverse = false;
    bool blink = false;
    bool underline = false;
    bool operator==(const Style&) const = default;
};

struct ThemeChoice {
    ThemeName name = ThemeName::Dark;
    std::optional<std::string> problem;  // set when the configured name is unknown
};

// `no_color`: the NO_COLOR variable is set (to any value).
ThemeChoice choose_theme(const std::optional<std::string>& configured, bool no_color);

Style style_for(ThemeName theme, Role role);

}  // namespace corvane::tui
