#include "util/safe_text.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace corvane::util {

namespace {

bool needs_work(std::string_view text, LineBreaks breaks) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte == 0x7F) return true;  // checked in full below
        if (byte < 0x20 && byte != '\t' && !(byte == '\n' && breaks == LineBreaks::Keep)) return true;
    }
    return false;
}

}  // namespace

std::string terminal_safe(std::string_view text, LineBreaks breaks) {
    if (!needs_work(text, breaks)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = next_utf8_lossy(text, pos);
        const bool kept_break = cp == U'\n' && breaks == LineBreaks::Keep;
        if ((cp < 0x20 && cp != U'\t' && !kept_break) || cp == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp >= 0x80 && cp <= 0x9F) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
            append_utf8(out, cp);
        }
    }
    return out;
}

}  // namespace corvane::util
