#pragma once
// ASCII text helpers for protocol texts (header names, URL schemes, header values).

#include <string_view>

namespace corvane::util {

// Equality ignoring the case of ASCII letters only.
bool iequals(std::string_view a, std::string_view b);

// Whether `s` is non-empty and made only of the digits 0-9.
bool all_digits(std::string_view s);

// `s` without leading and trailing blanks (space, tab, CR, LF).
std::string_view trim(std::string_view s);

}  // namespace corvane::util
