// The header's words for each link state.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "link_text.h"

namespace corvane::tui {
namespace {

using events::LinkPhase;
using events::LinkStatus;

// 2026-12-15 14:30:05 UTC
constexpr std::int64_t kLoss = 1797345005000;

TEST(LinkText, SaysWhatTheLayerReports) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        LinkStatus link;
        std::int64_t now_ms;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{LinkPhase::Connected, "", kLoss, 0, std::nullopt}, kLoss, "Connected"},
        {{LinkPhase::Lost, "push channel: IO error: Connection reset by peer", kLoss, 0, std::nullopt}, kLoss + 65'000,
         "Lost since 14:30:05: push channel: IO error: Connection reset by peer"},
        {{LinkPhase::Lost, "", kLoss, 0, std::nullopt}, kLoss, "Lost since 14:30:05"},
        {{LinkPhase::Reconnecting, "refused", kLoss, 3, kLoss + 8000}, kLoss + 4000,
         "Reconnecting (attempt 3, next try in 4 s): refused"},
        {{LinkPhase::Reconnecting, "refused", kLoss, 3, kLoss + 8000}, kLoss + 7001,
         "Reconnecting (attempt 3, next try in 1 s): refused"},
        {{LinkPhase::Reconnecting, "refused", kLoss, 3, kLoss + 8000}, kLoss + 6999,
         "Reconnecting (attempt 3, next try in 2 s): refused"},
        {{LinkPhase::Reconnecting, "refused", kLoss, 4, kLoss + 8000}, kLoss + 8000,
         "Reconnecting (attempt 4, trying now): refused"},
        {{LinkPhase::Reconnecting, "TWS 1101: data lost", kLoss, 1, std::nullopt}, kLoss,
         "Reconnecting (attempt 1, trying now): TWS 1101: data lost"},
        {{LinkPhase::Reconnecting, "", kLoss, 2, kLoss + 1000}, kLoss, "Reconnecting (attempt 2, next try in 1 s)"},
        {{LinkPhase::Restored, "", kLoss, 0, std::nullopt}, kLoss, "Restored"},
    };
    for (const auto& c : cases) EXPECT_EQ(link_text(c.link, c.now_ms), c.text);
}

}  // namespace
}  // namespace corvane::tui
