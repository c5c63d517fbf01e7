#pragma once
// Percent-encoding of values placed into a URL query, so that outside text (an account id, a
// search text, a symbol) stays one value and cannot add parameters or change the path.

#include <string>
#include <string_view>

namespace corvane::util {

// Every byte except the unreserved characters A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode(std::string_view value);

}  // namespace corvane::util
