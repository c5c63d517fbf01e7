#pragma once
// UTF-8 encoding of one code point, shared by the text decoders (debug rendering, TWS escapes).

#include <string>

namespace corvane::util {

// Appends `cp` (at most U+10FFFF) as one to four UTF-8 bytes.
void append_utf8(std::string& out, char32_t cp);

}  // namespace corvane::util
