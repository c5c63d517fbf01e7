#pragma once
// UTF-8 helpers shared by the text decoders (debug rendering, TWS escapes) and the checks of
// WebSocket text messages and configuration text.

#include <string>
#include <string_view>

namespace corvane::util {

// Appends `cp` (at most U+10FFFF) as one to four UTF-8 bytes.
void append_utf8(std::string& out, char32_t cp);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace corvane::util
