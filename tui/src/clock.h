#pragma once
// The two clocks the terminal reads: a steady one for ages and windows, the wall clock for
// the times it shows.

#include <cstdint>
#include <string>

namespace corvane::tui {

struct Now {
    std::int64_t steady_ms = 0;
    std::int64_t wall_ms = 0;  // milliseconds since 1970
};

Now now();

// Local "HH:MM:SS" of a wall-clock time; empty for a time at or before 1970.
std::string local_clock(std::int64_t wall_ms);

// "4 s", "12 min", "3 h": an age for the trader's eye.
std::string age_text(std::int64_t ms);

}  // namespace corvane::tui
