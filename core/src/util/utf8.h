#pragma once
// UTF-8 helpers shared by the text decoders (debug rendering, TWS escapes) and the checks of
// WebSocket text messages and configuration text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

// Appends `cp` (at most U+10FFFF) as one to four UTF-8 bytes.
void append_utf8(std::string& out, char32_t cp);

// Decodes the code point at text[pos] (pos < text.size()) and moves pos past it. An invalid
// sequence (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, truncation)
// gives nullopt and moves pos past its maximal invalid prefix, at least one byte, as the
// Unicode standard recommends for replacement.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& pos);

// next_utf8 with U+FFFD for an invalid sequence: lossy decoding.
char32_t next_utf8_lossy(std::string_view text, std::size_t& pos);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace corvane::util
