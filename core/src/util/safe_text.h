#pragma once
// Text from outside (a server, a file, the command line) made safe to show on a person's
// terminal: no byte of it can start a control sequence there (set the clipboard through OSC 52,
// clear the screen, move the cursor) or forge a line of its own.

#include <string>
#include <string_view>

namespace corvane::util {

enum class LineBreaks {
    Escape,  // one line: \n and \r shown as \x0a and \x0d
    Keep,    // a document of several lines: \n kept as written
};

// C0 controls (tab kept), DEL as \xHH; C1 controls (U+0080 to U+009F) as \u00HH; an invalid
// UTF-8 sequence as U+FFFD; everything else, wide characters included, as it came. Text that is
// already safe comes back unchanged, so applying it twice changes nothing.
std::string terminal_safe(std::string_view text, LineBreaks breaks = LineBreaks::Escape);

}  // namespace corvane::util
