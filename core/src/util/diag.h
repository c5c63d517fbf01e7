#pragma once
// The one writer of diagnostic lines ("[order] ...", "[ibkr] ...", "[state] ...", "Connecting to
// ..."). It never throws, writes each line whole (lines of several threads never interleave) and
// goes to standard error unless a front end redirects it, as the terminal interface does to show
// the lines in a pane instead of over its screen. Control characters in a line are escaped and
// invalid UTF-8 replaced (util/safe_text.h); line breaks are kept.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace corvane::util {

// Receives one line without its line break. Called with the writer's lock held, so it must not
// write a diagnostic line itself; it should return quickly.
using DiagSink = std::function<void(std::string_view line)>;

// Sends every later line to `sink`; an empty sink restores standard error.
void set_diag_sink(DiagSink sink);

// Writes `line` and a line break. A closed or full standard error loses the line, nothing more.
void diag_write(std::string_view line) noexcept;

template <class... Args>
void diag(fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        diag_write(fmt::format(format, std::forward<Args>(args)...));
    } catch (const std::exception&) {
        // Out of memory while formatting: the diagnostic line is dropped, the request goes on.
    }
}

}  // namespace corvane::util
