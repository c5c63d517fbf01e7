#include <algorithm>

#include <fmt/format.h>

#include "clock.h"
#include "draw.h"
#include "text_width.h"

namespace corvane::tui {

void draw_header(Terminal& t, const ViewModel& view, const std::string& clock) {
    const Role bar = view.live ? Role::Live : Role::Header;
    t.put(0, 0, "", t.cols(), bar);
    int col = 0;
    const auto segment = [&](std::string_view text, Role role) {
        const int w = display_width(text);
        t.put(0, col, text, w, role);
        col += w;
    };
    segment(fmt::format(" Corvane | {} | {} | ", view.broker, view.account), bar);
    segment(view.live ? " LIVE ACCOUNT " : " PAPER ", view.live ? Role::Live : Role::Paper);
    segment(" | ", bar);
    // Cut where the clock begins; the message pane has the whole cause.
    const std::string state = connection_label(view, now().wall_ms);
    segment(fit(state, std::clamp(display_width(state), 0, t.cols() - 9 - col)), connection_alarm(view) ? Role::Ended : bar);
    t.put(0, t.cols() - 9, clock + " ", 9, bar, true);
}

void draw_metrics(Terminal& t, const Rect& rect, const ViewModel& view) {
    int r = rect.top, col = 1;
    const std::string note = stale_note(view, view.current_account && view.metrics.empty() && view.positions_loading);
    if (view.metrics.empty()) {
        t.put(r, 0, note.empty() ? " No account metrics yet." : " Account metrics: " + note, rect.width, Role::Normal);
        return;
    }
    for (const auto& [label, value] : view.metrics) {
        const std::string item = fmt::format("{} {}", label, value);
        const int w = display_width(item) + 3;
        if (col + w > rect.width) {
            if (r == rect.top + rect.height - 1) break;
            ++r;
            col = 1;
        }
        t.put(r, col, label, display_width(label), Role::Title);
        t.put(r, col + display_width(label) + 1, value, display_width(value), Role::Normal);
        col += w;
    }
    if (!note.empty() && col + display_width(note) + 1 <= rect.width) t.put(r, col, note, display_width(note), Role::Ended);
}

}  // namespace corvane::tui
