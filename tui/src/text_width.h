#pragma once
// Text measured and cut by the columns it takes on a terminal, not by its bytes: wide (CJK)
// characters take two, combining marks none. Needs a UTF-8 locale (main sets it).

#include <string>
#include <string_view>

namespace corvane::tui {

// Columns `text` takes; an invalid byte or unprintable character counts as one column.
int display_width(std::string_view text);

// `text` cut to at most `width` columns, then padded with spaces to exactly `width` (on the
// left when `right_align`). A cut text ends in "~" so that a clipped value is never mistaken
// for a whole one. Every cell the terminal draws goes through here, so its control characters
// (a broker's line break, escape or 8-bit CSI) are escaped first, as util::terminal_safe does:
// none moves the cursor or starts a sequence.
std::string fit(std::string_view text, int width, bool right_align = false);

}  // namespace corvane::tui
