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

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string debug_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = next_utf8_lossy(text, pos);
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
