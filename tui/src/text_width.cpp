#include "text_width.h"

#include <cwchar>

#include "util/safe_text.h"

namespace corvane::tui {

namespace {

struct Glyph {
    std::size_t bytes;
    int columns;
};

// The character at the start of `text` (never empty) and the columns it takes.
Glyph next_glyph(std::string_view text) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    const std::size_t n = std::mbrtowc(&wc, text.data(), text.size(), &state);
    if (n == 0) return {1, 1};
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return {1, 1};
    const int w = ::wcwidth(wc);
    return {n, w < 0 ? 1 : w};
}

}  // namespace

int display_width(std::string_view text) {
    int columns = 0;
    while (!text.empty()) {
        const Glyph g = next_glyph(text);
        columns += g.columns;
        text.remove_prefix(g.bytes);
    }
    return columns;
}

std::string fit(std::string_view raw, int width, bool right_align) {
    if (width <= 0) return {};
    const std::string safe = util::terminal_safe(raw);
    std::string_view text = safe;
    std::string out;
    int used = 0;
    if (display_width(text) <= width) {
        out.assign(text);
        used = display_width(text);
    } else {
        // Room for the "~" that marks the cut.
        while (!text.empty()) {
            const Glyph g = next_glyph(text);
            if (used + g.columns > width - 1) break;
            out.append(text.substr(0, g.bytes));
            used += g.columns;
            text.remove_prefix(g.bytes);
        }
        out.push_back('~');
        ++used;
    }
    const std::string pad(static_cast<std::size_t>(width - used), ' ');
    return right_align ? pad + out : out + pad;
}

}  // namespace corvane::tui
