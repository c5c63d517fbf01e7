#include <algorithm>

#include <fmt/format.h>

#include "draw.h"
#include "text_width.h"
#include "util/utf8.h"

namespace corvane::tui {

void draw_box(Terminal& t, const std::string& title, const std::vector<std::string>& lines,
              std::optional<std::size_t> highlight) {
    int width = display_width(title) + 4;
    for (const auto& l : lines) width = std::max(width, display_width(l) + 4);
    width = std::min(width, t.cols() - 2);
    const int height = std::min(static_cast<int>(lines.size()) + 2, t.rows() - 2);
    const int top = (t.rows() - height) / 2, left = (t.cols() - width) / 2;
    t.put(top, left, fmt::format(" {} ", title), width, Role::Header);
    // Long lists scroll to keep the highlighted row inside the box.
    const std::size_t room = static_cast<std::size_t>(height - 2);
    std::size_t first = 0;
    if (highlight && *highlight >= room) first = *highlight - room + 1;
    for (std::size_t i = 0; i < room; ++i) {
        const std::size_t at = first + i;
        const bool mark = highlight && at == *highlight;
        t.put(top + 1 + static_cast<int>(i), left, at < lines.size() ? "  " + lines[at] : "", width,
              mark ? Role::Selected : Role::Help);
    }
    t.put(top + height - 1, left, "", width, Role::Header);
}

void draw_too_small(Terminal& t, int min_cols, int min_rows) {
    t.put(0, 0, fmt::format("Terminal too small: {}x{}, need at least {}x{}.", t.cols(), t.rows(), min_cols, min_rows),
          t.cols(), Role::Ended);
    t.put(1, 0, "Enlarge the window, or press q to quit. Other keys do nothing here.", t.cols(), Role::Normal);
}

std::vector<std::string> wrap(std::string_view text, int width) {
    std::vector<std::string> out;
    width = std::max(width, 1);
    std::string line;
    int used = 0;
    std::size_t last_blank = std::string::npos;  // in `line`
    std::size_t i = 0;
    while (i < text.size()) {
        // One character (a whole UTF-8 sequence, or one stray byte).
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + len > text.size() || !util::is_valid_utf8(text.substr(i, len))) len = 1;
        const std::string_view ch = text.substr(i, len);
        const int w = display_width(ch);
        if (used + w > width && !line.empty()) {
            if (last_blank != std::string::npos && last_blank > 0) {
                out.push_back(line.substr(0, last_blank));
                line.erase(0, last_blank + 1);
            } else {
                out.push_back(std::move(line));
                line.clear();
            }
            used = display_width(line);
            last_blank = std::string::npos;
        }
        if (ch == " ") last_blank = line.size();
        line += ch;
        used += w;
        i += len;
    }
    if (!line.empty() || out.empty()) out.push_back(std::move(line));
    return out;
}

}  // namespace corvane::tui
