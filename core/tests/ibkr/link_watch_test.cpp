// What TWS's connection notices mean for the link, and when a quiet TWS is probed and given up.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "ibkr/link_watch.h"

namespace corvane::ibkr {
namespace {

using namespace std::chrono_literals;

TEST(TwsNotices, ConnectionNoticesBecomeLinkSignals) {
    struct Case {
        int id;
        int code;
        std::optional<LinkSignalKind> kind;
    };
    const std::vector<Case> cases = {
        {-1, 1100, LinkSignalKind::BrokerDown},
        {-1, 1101, LinkSignalKind::RestoredDataLost},
        {-1, 1102, LinkSignalKind::Restored},
        {-1, 1300, LinkSignalKind::Lost},
        {-1, 2103, LinkSignalKind::Warning},
        {-1, 2104, LinkSignalKind::Warning},
        {-1, 2105, LinkSignalKind::Warning},
        {-1, 2110, LinkSignalKind::Warning},
        {-1, 2157, LinkSignalKind::Warning},
        {-1, 2100, LinkSignalKind::Warning},
        {-1, 2199, LinkSignalKind::Warning},
        {-1, 2200, std::nullopt},
        {-1, 1099, std::nullopt},
        {-1, 326, std::nullopt},   // a refused client id ends the handshake, not a running link
        {-1, 504, std::nullopt},
        {7, 1100, std::nullopt},   // only connection-level notices (id -1) speak of the link
        {42, 2109, std::nullopt},  // an order's warning
    };
    for (const auto& c : cases) {
        const tws::ErrorMessage notice{c.id, c.code, "the text", ""};
        const auto signal = link_signal_of(notice);
        SCOPED_TRACE(testing::Message() << c.id << " " << c.code);
        ASSERT_EQ(signal.has_value(), c.kind.has_value());
        if (!signal) continue;
        EXPECT_EQ(signal->kind, *c.kind);
        EXPECT_EQ(signal->text, "TWS " + std::to_string(c.code) + ": the text");
    }
}

TEST(TwsProbe, ProbesAfterQuietAndLosesTheLinkWhenNothingAnswers) {
    using Action = TwsProbe::Action;
    // Each step: the time, when TWS last sent anything, and the action expected.
    struct Step {
        int now_ms;
        int last_ms;
        Action action;
    };
    struct Case {
        const char* name;
        std::chrono::milliseconds after, timeout;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a quiet TWS answers the probe",
         10s, 5s,
         {{9999, 0, Action::None}, {10000, 0, Action::Probe}, {12000, 0, Action::None}, {13000, 12500, Action::None},
          {22499, 12500, Action::None}, {22500, 12500, Action::Probe}}},
        {"a TWS that stopped answering",
         10s, 5s,
         {{10000, 0, Action::Probe}, {14999, 0, Action::None}, {15000, 0, Action::Lost}}},
        {"a talking TWS is never probed",
         10s, 5s,
         {{8000, 7000, Action::None}, {16000, 15000, Action::None}, {24000, 23000, Action::None}}},
        {"bytes from before the probe do not answer it", 1s, 1s,
         {{1000, 0, Action::Probe}, {2000, 1000, Action::Lost}}},
        {"probing off", 0s, 5s, {{1'000'000, 0, Action::None}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = TwsProbe::Clock::time_point{} + 1h;
        TwsProbe probe(c.after, c.timeout);
        for (const auto& s : c.steps)
            EXPECT_EQ(probe.check(start + std::chrono::milliseconds(s.now_ms), start + std::chrono::milliseconds(s.last_ms)),
                      s.action)
                << "at " << s.now_ms << " ms";
    }
    EXPECT_EQ(TwsProbe(10s, 5s).silence_text(), "TWS sent nothing for 10 s and did not answer a probe within 5 s");
    EXPECT_EQ(TwsProbe(400ms, 250ms).silence_text(), "TWS sent nothing for 400 ms and did not answer a probe within 250 ms");
}

}  // namespace
}  // namespace corvane::ibkr
