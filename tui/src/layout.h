#pragma once
// Where each part of the screen goes for a terminal size, or nothing when the terminal is too
// small to show the panes (the screen then says so, and no key but q acts).

#include <optional>

namespace corvane::tui {

inline constexpr int kMinRows = 24;
inline constexpr int kMinCols = 80;

struct Rect {
    int top = 0;
    int left = 0;
    int height = 0;
    int width = 0;
    bool operator==(const Rect&) const = default;
};

struct Layout {
    Rect metrics;  // two rows under the header
    Rect positions;
    Rect orders;
    Rect watchlist;
    Rect messages;  // title row, then the newest lines
    int footer_row = 0;
    bool operator==(const Layout&) const = default;
};

// From 120 columns the positions and orders sit beside the watchlist; below that the three
// panes are stacked.
std::optional<Layout> layout_for(int rows, int cols);

}  // namespace corvane::tui
