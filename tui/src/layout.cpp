#include "layout.h"

#include <algorithm>

namespace corvane::tui {

std::optional<Layout> layout_for(int rows, int cols) {
    if (rows < kMinRows || cols < kMinCols) return std::nullopt;
    Layout l;
    l.metrics = {1, 0, 2, cols};
    const int message_rows = std::max(5, (rows - 4) / 4);
    const int top = 3;
    const int bottom = rows - 1 - message_rows;  // exclusive
    const int height = bottom - top;
    if (cols >= 120) {
        const int left = cols * 55 / 100;
        const int pos_h = height / 2;
        l.positions = {top, 0, pos_h, left - 1};
        l.orders = {top + pos_h, 0, height - pos_h, left - 1};
        l.watchlist = {top, left + 1, height, cols - left - 1};
    } else {
        const int h = height / 3;
        l.positions = {top, 0, h, cols};
        l.orders = {top + h, 0, height - 2 * h, cols};
        l.watchlist = {top + height - h, 0, h, cols};
    }
    l.messages = {bottom, 0, message_rows, cols};
    l.footer_row = rows - 1;
    return l;
}

}  // namespace corvane::tui
