#include "util/debug.h"

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <simdjson.h>

#include "util/float_text.h"
#include "util/utf8.h"

namespace corvane::util {

bool read_debug_env() {
    const char* value = std::getenv("CORVANE_DEBUG");
    return value != nullptr && simdjson::validate_utf8(std::string_view(value));
}

namespace {

// Decodes one UTF-8 sequence at `pos`; on malformed input yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return cp;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string debug_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = next_code_point(text, pos);
        switch (cp) {
            case U'"': out.append("\\\""); break;
            case U'\\': out.append("\\\\"); break;
            case U'\n': out.append("\\n"); break;
            case U'\r': out.append("\\r"); break;
            case U'\t': out.append("\\t"); break;
            case U'\0': out.append("\\0"); break;
            default:
                if (is_control(cp)) {
                    out.append(fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp)));
                } else {
                    append_utf8(out, cp);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string debug_f64(double value) { return f64_debug_text(value); }

std::string debug_i64(std::int64_t value) { return std::to_string(value); }

std::string debug_flag(bool value) { return value ? "true" : "false"; }

std::string debug_text_list(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(debug_text(list[i]));
    }
    out.push_back(']');
    return out;
}

}  // namespace corvane::util
