#pragma once
// Keeping secrets (the password, session cookies, the CSRF token) out of core dumps and away from
// other processes of the same user (ptrace, /proc/PID/mem).

#include <string>

namespace corvane::util {

// Marks the process not dumpable (prctl PR_SET_DUMPABLE 0) and sets its core size limit to 0.
// Idempotent; true when the mark took.
bool keep_out_of_dumps() noexcept;

// Overwrites the whole buffer of `secret` (its capacity, so a moved-from short string's inline
// bytes too) in a way the compiler keeps, then empties it.
void wipe(std::string& secret) noexcept;

}  // namespace corvane::util
