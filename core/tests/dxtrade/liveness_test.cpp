// When a watched push channel is pinged and when its silence means it is gone.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "dxtrade/liveness.h"

namespace corvane::dxtrade {
namespace {

using namespace std::chrono_literals;
using Action = PushLiveness::Action;

LinkWatch watch(std::chrono::milliseconds silence, std::chrono::milliseconds ping) {
    LinkWatch w;
    w.silence = silence;
    w.ping = ping;
    return w;
}

TEST(PushLiveness, PingsAQuietChannelOncePerIntervalAndGivesUpAfterTheSilence) {
    // Each step: ms since the start, whether something was heard then (else a read timed
    // out), and the action expected after a timeout.
    struct Step {
        int at_ms;
        bool heard;
        Action action;
    };
    struct Case {
        const char* name;
        LinkWatch watch;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a quiet market: pings answered by pongs",
         watch(15s, 5s),
         {{4000, false, Action::None}, {5000, false, Action::Ping}, {5001, true, Action::None},
          {9000, false, Action::None}, {10001, false, Action::Ping}, {10002, true, Action::None},
          {14000, false, Action::None}, {15002, false, Action::Ping}}},
        {"a dead socket: one ping per interval, then lost",
         watch(15s, 5s),
         {{5000, false, Action::Ping}, {7000, false, Action::None}, {10000, false, Action::Ping},
          {14999, false, Action::None}, {15000, false, Action::Lost}}},
        {"data keeps it alive without pings",
         watch(15s, 5s),
         {{4000, true, Action::None}, {8000, true, Action::None}, {12000, true, Action::None},
          {16000, false, Action::None}}},
        {"pings off: only the silence counts", watch(3s, 0s), {{2999, false, Action::None}, {3000, false, Action::Lost}}},
        {"silence off: pings only, never lost", watch(0s, 1s),
         {{1000, false, Action::Ping}, {1500, false, Action::None}, {2000, false, Action::Ping},
          {86'400'000, false, Action::Ping}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = PushLiveness::Clock::time_point{} + 1h;
        PushLiveness live(c.watch, start);
        for (const auto& s : c.steps) {
            const auto now = start + std::chrono::milliseconds(s.at_ms);
            if (s.heard) {
                live.heard(now);
                continue;
            }
            EXPECT_EQ(live.on_quiet(now), s.action) << "at " << s.at_ms << " ms";
        }
    }
}

TEST(PushLiveness, ReadsOftenEnoughToKeepTheBoundsAndSaysWhatWasSilent) {
    struct Case {
        LinkWatch watch;
        std::chrono::milliseconds longest, timeout;
        const char* text;
    };
    const std::vector<Case> cases = {
        {watch(15s, 5s), 5s, 3750ms, "no frame on the push channel for 15 s"},
        {watch(15s, 2s), 5s, 2s, "no frame on the push channel for 15 s"},
        {watch(0s, 0s), 5s, 5s, "no frame on the push channel for 0 s"},
        {watch(1500ms, 0s), 5s, 375ms, "no frame on the push channel for 1500 ms"},
    };
    for (const auto& c : cases) {
        PushLiveness live(c.watch, PushLiveness::Clock::now());
        EXPECT_EQ(live.read_timeout(c.longest), c.timeout);
        EXPECT_EQ(live.silence_text(), c.text);
    }
}

}  // namespace
}  // namespace corvane::dxtrade
