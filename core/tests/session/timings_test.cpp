// The reconnect backoff and the mapping of the [link] settings.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "session/timings.h"

namespace corvane::session {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Attempts count from 1, and attempt n waits min times 2^(n-1), cut off at max. From 1 s, attempt
// 5 gives 16 s; attempt 6 would give 32 s and is held to 30 s.
TEST(Backoff, DoublesFromTheFloorToTheCeiling) {
    struct Case {
        milliseconds min, max;
        std::uint32_t attempt;
        milliseconds delay;
    };
    // The attempt of four billion shows that the doubling must not overflow or wrap on a link that
    // stays down. With min equal to max the delay is constant, and 20 ms doubled twice is 80 ms,
    // so the 70 ms ceiling applies.
    const std::vector<Case> cases = {
        {seconds(1), seconds(30), 1, seconds(1)},   {seconds(1), seconds(30), 2, seconds(2)},
        {seconds(1), seconds(30), 5, seconds(16)},  {seconds(1), seconds(30), 6, seconds(30)},
        {seconds(1), seconds(30), 7, seconds(30)},  {seconds(1), seconds(30), 4'000'000'000u, seconds(30)},
        {seconds(3), seconds(10), 2, seconds(6)},   {seconds(3), seconds(10), 3, seconds(10)},
        {seconds(5), seconds(5), 1, seconds(5)},    {seconds(5), seconds(5), 9, seconds(5)},
        {seconds(86400), seconds(86400), 100, seconds(86400)},
        {milliseconds(20), milliseconds(70), 3, milliseconds(70)},
    };
    for (const auto& c : cases) {
        LinkTimings t;
        t.backoff_min = c.min;
        t.backoff_max = c.max;
        EXPECT_EQ(backoff_delay(t, c.attempt), c.delay) << c.min.count() << ".." << c.max.count() << " #" << c.attempt;
    }
}

// The nonzero settings all differ, so two fields swapped in the mapping would show. Zero must
// arrive as zero, since it means off and may not be replaced by a default.
TEST(LinkSettings, BecomeTheLayersTimingsAndTheBackEndsWatch) {
    LinkConfig config;
    config.silence_s = 0;  // off
    config.ping_s = 4;
    config.probe_s = 12;
    config.probe_timeout_s = 3;
    config.backoff_min_s = 2;
    config.backoff_max_s = 60;
    config.max_attempts = 5;
    config.keep_alive_s = 0;
    const LinkTimings t = link_timings(config);
    EXPECT_EQ(std::vector<milliseconds>({t.silence, t.ping, t.probe_after, t.probe_timeout, t.backoff_min,
                                         t.backoff_max, t.keep_alive}),
              std::vector<milliseconds>({seconds(0), seconds(4), seconds(12), seconds(3), seconds(2), seconds(60),
                                         seconds(0)}));
    EXPECT_EQ(t.max_attempts, 5u);
    // The watch takes its four durations from the timings, not from the config, so a mistake in
    // the first mapping would carry over here.
    const LinkWatch w = link_watch(t);
    EXPECT_EQ(std::vector<milliseconds>({w.silence, w.ping, w.probe_after, w.probe_timeout}),
              std::vector<milliseconds>({seconds(0), seconds(4), seconds(12), seconds(3)}));
    EXPECT_FALSE(w.report);
}

}  // namespace
}  // namespace corvane::session
