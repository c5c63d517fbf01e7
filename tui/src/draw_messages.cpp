#include <fmt/format.h>

#include "draw.h"
#include "text_width.h"

namespace corvane::tui {

void draw_messages(Terminal& t, const Rect& rect, const std::vector<std::string>& lines,
                   const std::vector<std::string>& pending) {
    t.put(rect.top, rect.left, " Messages", rect.width, Role::Title);
    if (!pending.empty()) {
        // The oldest pending request is the one most likely stuck.
        std::string text = pending.front();
        if (pending.size() > 1) text += fmt::format("  (+{} more)", pending.size() - 1);
        t.put(rect.top, rect.left + 11, text, rect.width - 11, Role::Help);
    }
    int row = rect.top + 1;
    for (const auto& line : lines) t.put(row++, rect.left + 1, line, rect.width - 1, Role::Normal);
}

void draw_footer(Terminal& t, int row, std::string_view text, bool asks) {
    t.put(row, 0, text, t.cols(), asks ? Role::Help : Role::Header);
}

}  // namespace corvane::tui
