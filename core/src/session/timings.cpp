#include "session/timings.h"

#include <algorithm>

namespace corvane::session {

namespace {

std::chrono::milliseconds seconds(std::uint32_t s) { return std::chrono::seconds(s); }

}  // namespace

LinkTimings link_timings(const LinkConfig& c) {
    LinkTimings t;
    t.silence = seconds(c.silence_s);
    t.ping = seconds(c.ping_s);
    t.probe_after = seconds(c.probe_s);
    t.probe_timeout = seconds(c.probe_timeout_s);
    t.backoff_min = seconds(c.backoff_min_s);
    t.backoff_max = seconds(c.backoff_max_s);
    t.max_attempts = c.max_attempts;
    t.keep_alive = seconds(c.keep_alive_s);
    return t;
}

LinkWatch link_watch(const LinkTimings& t) {
    LinkWatch watch;
    watch.silence = t.silence;
    watch.ping = t.ping;
    watch.probe_after = t.probe_after;
    watch.probe_timeout = t.probe_timeout;
    return watch;
}

std::chrono::milliseconds backoff_delay(const LinkTimings& t, std::uint32_t attempt) {
    auto delay = t.backoff_min;
    // Doubling stops at the ceiling, so it never overflows whatever the attempt number.
    for (std::uint32_t i = 1; i < attempt && delay < t.backoff_max; ++i) delay *= 2;
    return std::min(delay, t.backoff_max);
}

}  // namespace corvane::session
