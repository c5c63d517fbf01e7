// The history probe's window and its texts, for fixed instants in chosen local zones.

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "history_window.h"

namespace {

using namespace std::chrono;
using corvane::format_local_instant;
using corvane::history_window;

sys_time<nanoseconds> utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
           nanoseconds{ns};
}

std::int64_t ms(sys_time<nanoseconds> t) {
    return floor<milliseconds>(t).time_since_epoch().count();
}

class LocalZone : public ::testing::Test {
protected:
    void use_zone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }
};

struct WindowCase {
    const char* zone;
    sys_time<nanoseconds> now;
    sys_time<nanoseconds> midnight;
    const char* midnight_text;
    const char* now_text;
};

TEST_F(LocalZone, WindowFromNewYorkMidnightOfTheLocalDate) {
    const WindowCase cases[] = {
        // New York itself, winter and summer.
        {"America/New_York", utc(2026, 12, 15, 14, 30, 0, 250'000'000), utc(2026, 12, 15, 5, 0, 0),
         "2026-12-15 00:00:00 EST", "2026-12-15 09:30:00.250 -05:00"},
        {"America/New_York", utc(2026, 7, 1, 12, 0, 0), utc(2026, 7, 1, 4, 0, 0),
         "2026-07-01 00:00:00 EDT", "2026-07-01 08:00:00 -04:00"},
        // Tokyo shortly after its midnight: the local date is already tomorrow in New York's
        // terms, so the window starts after now.
        {"Asia/Tokyo", utc(2026, 12, 15, 15, 30, 0), utc(2026, 12, 16, 5, 0, 0),
         "2026-12-16 00:00:00 EST", "2026-12-16 00:30:00 +09:00"},
        // Behind New York: Honolulu in the evening is still the same date.
        {"Pacific/Honolulu", utc(2026, 3, 9, 6, 0, 0, 1'000), utc(2026, 3, 8, 5, 0, 0),
         "2026-03-08 00:00:00 EST", "2026-03-08 20:00:00.000001 -10:00"},
        // The day New York springs forward: midnight is still EST.
        {"UTC", utc(2026, 3, 8, 12, 0, 0, 123'456'789), utc(2026, 3, 8, 5, 0, 0),
         "2026-03-08 00:00:00 EST", "2026-03-08 12:00:00.123456789 +00:00"},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.now_text);
        use_zone(c.zone);
        auto window = history_window(c.now);
        ASSERT_TRUE(window) << window.error().display();
        EXPECT_EQ(window->from_ms, ms(c.midnight));
        EXPECT_EQ(window->to_ms, ms(c.now));
        EXPECT_EQ(window->midnight_text, c.midnight_text);
        EXPECT_EQ(window->now_text, c.now_text);
    }
}

TEST_F(LocalZone, AheadOfNewYorkTheWindowStartsAfterNow) {
    use_zone("Asia/Tokyo");
    auto window = history_window(utc(2026, 12, 15, 15, 5, 0));
    ASSERT_TRUE(window);
    EXPECT_GT(window->from_ms, window->to_ms);
}

TEST_F(LocalZone, OffsetWithSecondsShowsThem) {
    // Monrovia kept -00:44:30 until 1972.
    use_zone("Africa/Monrovia");
    EXPECT_EQ(format_local_instant(utc(1971, 6, 1, 12, 0, 0)), "1971-06-01 11:15:30 -00:44:30");
}

TEST_F(LocalZone, FractionUsesTheFewestDigitsThatAreExact) {
    use_zone("UTC");
    const struct {
        long ns;
        const char* text;
    } cases[] = {
        {0, "2026-01-02 03:04:05 +00:00"},
        {500'000'000, "2026-01-02 03:04:05.500 +00:00"},
        {1'000'000, "2026-01-02 03:04:05.001 +00:00"},
        {1'500'000, "2026-01-02 03:04:05.001500 +00:00"},
        {999'999'999, "2026-01-02 03:04:05.999999999 +00:00"},
        {10, "2026-01-02 03:04:05.000000010 +00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_local_instant(utc(2026, 1, 2, 3, 4, 5, c.ns)), c.text);
    }
}

}  // namespace
