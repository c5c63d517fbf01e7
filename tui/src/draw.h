#pragma once
// Drawing, one place per part of the screen: the header and metrics (draw_header.cpp), the
// list panes (draw_table.cpp), the message pane and footer (draw_messages.cpp), boxes and
// wrapped text for the modes (draw_box.cpp). Each draws from the view; none reads the state.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"
#include "selection.h"
#include "terminal.h"
#include "view_model.h"

namespace corvane::tui {

void draw_header(Terminal& t, const ViewModel& view, const std::string& clock);
// Metric pairs flowed over the two rows; "loading" or "STALE" when they are not current.
void draw_metrics(Terminal& t, const Rect& rect, const ViewModel& view);

struct PaneLook {
    std::string_view title;
    bool focused = false;
    std::string_view empty_text;
    std::string note;  // after the title: loading, or stale since when
    bool loading = false;  // an empty list is not known to be empty yet
    const std::vector<Mark>* marks = nullptr;  // the watchlist's ▲/▼ in its last column, per row of its window
};

// "STALE, last update 14:02:11" while nothing updates the lists, "loading…" after an account
// switch, else nothing.
std::string stale_note(const ViewModel& view, bool loading, bool not_loaded = false);

// A list pane: title, column headers, the rows in view (scrolled to keep the selection shown),
// the selected row marked when the pane has the focus, a row that just filled highlighted.
void draw_table_pane(Terminal& t, const Rect& rect, const Table& table, Selection& selection, const PaneLook& look);

// The message pane: its title with the pending requests, then the newest lines.
void draw_messages(Terminal& t, const Rect& rect, const std::vector<std::string>& lines,
                   const std::vector<std::string>& pending);
void draw_footer(Terminal& t, int row, std::string_view text, bool asks);

// A framed box in the middle of the screen with `lines`; the row at `highlight` is marked and
// kept in view.
void draw_box(Terminal& t, const std::string& title, const std::vector<std::string>& lines,
              std::optional<std::size_t> highlight);
void draw_too_small(Terminal& t, int min_cols, int min_rows);

// `text` in lines of at most `width` columns (by display width), broken at blanks where it can.
std::vector<std::string> wrap(std::string_view text, int width);

}  // namespace corvane::tui
