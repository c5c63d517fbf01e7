#pragma once
// The C library's text for an errno value ("Connection refused"), thread-safe.

#include <string>
#include <system_error>

namespace corvane::util {

inline std::string errno_text(int err) { return std::system_category().message(err); }

}  // namespace corvane::util
