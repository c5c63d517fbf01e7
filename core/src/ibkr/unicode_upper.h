#pragma once
// Full Unicode upper-case mapping of UTF-8 text (U+00DF -> "SS", U+0149 -> U+02BC "N", Greek
// and Cyrillic letters, ...), independent of the C locale.

#include <string>
#include <string_view>

namespace corvane::ibkr {

// Each code point is replaced by its full upper-case mapping; code points without one are kept.
// Bytes that are not valid UTF-8 become U+FFFD, so the result is always valid UTF-8.
std::string to_upper_full(std::string_view text);

}  // namespace corvane::ibkr
