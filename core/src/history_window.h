#pragma once
// Today's order-history window: from New York midnight of today's local date to now.

#include <chrono>
#include <cstdint>
#include <string>

#include "error.h"

namespace corvane {

struct HistoryWindow {
    std::int64_t from_ms = 0;   // New York midnight, ms since the epoch
    std::int64_t to_ms = 0;     // now, ms since the epoch (sub-millisecond part dropped)
    std::string midnight_text;  // "2026-12-15 00:00:00 EST"
    std::string now_text;       // "2026-12-15 09:30:12.250 +01:00" in the local zone
};

// Today's date is taken in the process's local zone as the C library sees it (TZ honoured).
// Fails only when the time-zone database has no America/New_York.
Result<HistoryWindow> history_window(std::chrono::system_clock::time_point now);

// Local wall time with the fewest of 0, 3, 6 or 9 fractional digits that show the sub-second
// part exactly, then the UTC offset as +HH:MM (":SS" appended when the offset has seconds).
std::string format_local_instant(std::chrono::sys_time<std::chrono::nanoseconds> now);

}  // namespace corvane
