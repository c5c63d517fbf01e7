#pragma once
// The debug switch and the renderers of values in diagnostic lines ("[state] ...", "[ws] ...").
//
// Each module keeps its own answer in a function-local static, e.g.
//     bool debug_enabled() { static const bool on = util::read_debug_env(); return on; }

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::util {

// True when CORVANE_DEBUG is set, to any value including the empty one; a value that is not
// valid UTF-8 counts as unset.
bool read_debug_env();

// Text in double quotes with \" \\ \n \r \t \0 escaped and other control characters as \u{..}.
std::string debug_text(std::string_view text);
// Shortest round-trip form: 2.5, 10.0, 1e16, NaN.
std::string debug_f64(double value);
std::string debug_i64(std::int64_t value);
std::string debug_flag(bool value);
// ["A", "B"]
std::string debug_text_list(const std::vector<std::string>& list);

// Some(<rendered value>) or None.
template <class T, class Render>
std::string debug_optional(const std::optional<T>& value, Render render) {
    if (!value) return "None";
    return "Some(" + render(*value) + ")";
}

inline std::string debug_opt_text(const std::optional<std::string>& v) {
    return debug_optional(v, [](const std::string& s) { return debug_text(s); });
}
inline std::string debug_opt_f64(const std::optional<double>& v) {
    return debug_optional(v, debug_f64);
}
inline std::string debug_opt_i64(const std::optional<std::int64_t>& v) {
    return debug_optional(v, debug_i64);
}
inline std::string debug_opt_flag(const std::optional<bool>& v) {
    return debug_optional(v, debug_flag);
}

}  // namespace corvane::util
