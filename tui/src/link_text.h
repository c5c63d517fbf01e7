#pragma once
// The header's words for the state of the link to the broker, as the reconnecting layer reports
// it: "Connected", "Lost since 14:30:05: cause", "Reconnecting (attempt 3, next try in 4 s):
// cause", "Restored".

#include <cstdint>
#include <string>

#include "events.h"

namespace corvane::tui {

// `now_ms`: wall-clock milliseconds, for the countdown to the next attempt. Times are local.
std::string link_text(const events::LinkStatus& link, std::int64_t now_ms);

}  // namespace corvane::tui
