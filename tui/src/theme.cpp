#include "theme.h"

#include <fmt/format.h>

namespace corvane::tui {

namespace {

// Curses colour numbers, spelled out so the palette needs no curses header.
constexpr short kBlack = 0, kRed = 1, kGreen = 2, kYellow = 3, kBlue = 4, kCyan = 6, kWhite = 7;

}  // namespace

ThemeChoice choose_theme(const std::optional<std::string>& configured, bool no_color) {
    ThemeChoice choice;
    if (configured) {
        if (*configured == "dark") choice.name = ThemeName::Dark;
        else if (*configured == "light") choice.name = ThemeName::Light;
        else if (*configured == "mono") choice.name = ThemeName::Mono;
        else choice.problem = fmt::format("unknown theme \"{}\", using dark", *configured);
    }
    if (no_color) choice.name = ThemeName::Mono;
    return choice;
}

Style style_for(ThemeName theme, Role role) {
    // LIVE must be impossible to miss in every theme, colour or not.
    if (role == Role::Live) {
        return theme == ThemeName::Mono ? Style{-1, -1, true, true, true} : Style{kWhite, kRed, true, false, true};
    }
    // The selected row must never look like a bar or a column header.
    if (theme == ThemeName::Mono) {
        switch (role) {
            case Role::Title: case Role::Ended: return {-1, -1, true, false, false};
            case Role::Header: return {-1, -1, false, true, false};
            case Role::Selected: return {-1, -1, true, true, false};
            case Role::Columns: return {-1, -1, false, false, false, true};
            case Role::Flash: return {-1, -1, true, false, true, true};
            case Role::Up: case Role::Help: return {-1, -1, true, false, false};
            default: return {};
        }
    }
    const bool dark = theme == ThemeName::Dark;
    switch (role) {
        case Role::Title: return {dark ? kCyan : kBlue, -1, true};
        case Role::Header: return {dark ? kBlack : kWhite, dark ? kCyan : kBlue};
        case Role::Columns: return {dark ? kCyan : kBlue, -1, false, false, false, true};
        case Role::Paper: return {kGreen, -1, true};
        case Role::Ended: return {kWhite, kRed, true};
        case Role::Selected: return {kBlack, kYellow, true};
        case Role::Flash: return {kBlack, kGreen, true};
        case Role::Up: return {kGreen, -1, true};
        case Role::Down: return {kRed, -1, true};
        case Role::Help: return {dark ? kYellow : kBlue, -1, true};
        default: return {};
    }
}

}  // namespace corvane::tui
