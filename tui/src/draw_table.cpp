#include <algorithm>

#include <fmt/format.h>

#include "draw.h"
#include "text_width.h"

namespace corvane::tui {

namespace {

// Column widths of the rows in view for `width` columns: the widest cell of each column, then
// the widest columns give way until the row fits.
std::vector<int> column_widths(const Table& table, std::size_t first, std::size_t last, int width) {
    std::vector<int> widths;
    for (const auto& h : table.headers) widths.push_back(display_width(h));
    for (std::size_t r = first; r < last; ++r) {
        const auto* cells = table.row(r);
        for (std::size_t c = 0; cells && c < widths.size() && c < cells->size(); ++c)
            widths[c] = std::max(widths[c], display_width((*cells)[c]));
    }
    int total = static_cast<int>(widths.size()) - 1;
    for (int w : widths) total += w;
    while (total > width) {
        auto widest = std::ranges::max_element(widths);
        if (*widest <= 3) break;
        --*widest;
        --total;
    }
    return widths;
}

void draw_row(Terminal& t, int row, int col, const Table& table, const std::vector<std::string>& cells,
              const std::vector<int>& widths, Role role, Mark mark) {
    for (std::size_t i = 0; i < widths.size() && i < cells.size(); ++i) {
        const bool right = i < table.right.size() && table.right[i];
        Role cell_role = role;
        if (i + 1 == widths.size() && role == Role::Normal)
            cell_role = mark == Mark::Up ? Role::Up : mark == Mark::Down ? Role::Down : role;
        t.put(row, col, cells[i], widths[i], cell_role, right);
        if (i + 1 < widths.size()) t.put(row, col + widths[i], " ", 1, role);
        col += widths[i] + 1;
    }
}

}  // namespace

std::string stale_note(const ViewModel& view, bool loading, bool not_loaded) {
    if (view.stale) return view.updated.empty() ? "STALE" : fmt::format("STALE, last update {}", view.updated);
    if (not_loaded) return "NOT LOADED";
    if (loading) return "loading\u2026";
    return "";
}

void draw_table_pane(Terminal& t, const Rect& rect, const Table& table, Selection& selection, const PaneLook& look) {
    std::string title = fmt::format("{} {} ({})", look.focused ? ">" : " ", look.title, table.size());
    t.put(rect.top, rect.left, title, rect.width, look.focused ? Role::Selected : Role::Title);
    if (!look.note.empty()) {
        const int at = display_width(title) + 2;
        t.put(rect.top, rect.left + at, look.note, std::max(rect.width - at, 0), Role::Ended);
    }
    const int visible = std::max(rect.height - 2, 0);
    const std::size_t first = selection.scroll(static_cast<std::size_t>(visible));
    const std::size_t last = std::min(table.size(), first + static_cast<std::size_t>(visible));
    const auto widths = column_widths(table, first, last, rect.width - 1);
    draw_row(t, rect.top + 1, rect.left + 1, table, table.headers, widths, Role::Columns, Mark::None);
    if (table.size() == 0) {
        t.put(rect.top + 2, rect.left + 1, look.loading ? "Loading\u2026" : look.empty_text, rect.width - 1,
              Role::Normal);
    }
    for (std::size_t r = first; r < last; ++r) {
        const auto* cells = table.row(r);
        if (!cells) continue;  // not formatted: the view was built for another window
        const std::size_t w = r - table.first;  // the row's place in the formatted window
        Role role = Role::Normal;
        if (w < table.flash.size() && table.flash[w]) role = Role::Flash;
        if (look.focused && selection.index() == r) role = Role::Selected;
        const Mark mark = look.marks && w < look.marks->size() ? (*look.marks)[w] : Mark::None;
        draw_row(t, rect.top + 2 + static_cast<int>(r - first), rect.left + 1, table, *cells, widths, role, mark);
    }
}

}  // namespace corvane::tui
