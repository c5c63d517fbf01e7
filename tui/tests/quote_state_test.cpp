// The watchlist's data column: the feed word, then the broker's reason when quotes are missing
// or late.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "quote_state.h"

namespace corvane::tui {
namespace {

using events::QuoteFeed;

TEST(QuoteStateText, FeedThenProblem) {
    const struct {
        std::optional<QuoteFeed> feed;
        std::optional<std::string> problem;
        const char* text;
    } cases[] = {
        {QuoteFeed::Live, std::nullopt, "LIVE"},
        {QuoteFeed::Frozen, std::nullopt, "FROZEN"},
        {QuoteFeed::Delayed, std::nullopt, "DELAYED"},
        {QuoteFeed::DelayedFrozen, std::nullopt, "DELAYED FROZEN"},
        {QuoteFeed::Delayed, "no live permission (10167)", "DELAYED: no live permission (10167)"},
        {std::nullopt, "no market data permission (354)", "no market data permission (354)"},
        {std::nullopt, "unknown contract (200)", "unknown contract (200)"},
        {std::nullopt, "competing live session (10197)", "competing live session (10197)"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const events::QuoteStatus status{"AAPL", c.feed, c.problem};
        EXPECT_EQ(quote_state_text(&status), c.text);
    }
    EXPECT_EQ(quote_state_text(nullptr), "");  // nothing reported (DXtrade)
}

}  // namespace
}  // namespace corvane::tui
