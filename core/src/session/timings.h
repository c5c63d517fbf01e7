#pragma once
// The timing of the reconnecting layer: how the back ends watch the link, how long to wait
// between reconnect attempts, how often to keep a web session alive. The real values come from
// the configuration's [link] table; tests pass short ones.

#include <chrono>
#include <cstdint>

#include "config.h"
#include "link_signal.h"

namespace corvane::session {

struct LinkTimings {
    std::chrono::milliseconds silence{15'000};       // push channel silent this long: lost
    std::chrono::milliseconds ping{5'000};           // ping a push channel quiet this long
    std::chrono::milliseconds probe_after{10'000};   // probe a TWS quiet this long...
    std::chrono::milliseconds probe_timeout{5'000};  // ...lost without an answer within this
    std::chrono::milliseconds backoff_min{1'000};    // the wait before the first attempt
    std::chrono::milliseconds backoff_max{30'000};   // the wait doubles up to this
    std::uint32_t max_attempts = 0;                  // per outage; 0: forever
    std::chrono::milliseconds keep_alive{30'000};    // 0: no keep-alive requests
    // How often the layer looks for news from the back end while it forwards events.
    std::chrono::milliseconds poll{100};
    // An order of unknown outcome that the fresh session's lists and fills have not settled
    // this long after its first list is said to be still unknown (IBKR sessions).
    std::chrono::milliseconds unknown_settle{10'000};
};

LinkTimings link_timings(const LinkConfig& config);

// The back end's part of the timings (its `report` left empty).
LinkWatch link_watch(const LinkTimings& timings);

// The wait before reconnect attempt `attempt` (from 1): backoff_min, doubled with each attempt,
// never above backoff_max.
std::chrono::milliseconds backoff_delay(const LinkTimings& timings, std::uint32_t attempt);

}  // namespace corvane::session
