// Reconciliation from the day's DXtrade history: an order whose answer was lost fills at the site
// while no session watches it; the next connect reads the history, settles the journal entry as
// filled and records its fill, and a further connect records nothing twice.
#include <chrono>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connect.h"
#include "dxtrade/dxtrade.h"
#include "journal/recorder.h"
#include "support/temp_dir.h"
#include "../dxtrade/sim_fixture.h"
#include "../dxtrade/sim_records.h"

namespace corvane {
namespace {

using ::testing::HasSubstr;

class MemoryStore : public CredentialStore {
public:
    std::expected<void, std::string> set(std::string_view, std::string_view) override { return {}; }
    std::expected<std::string, std::string> get(std::string_view entry) override {
        if (entry == "username") return std::string("user");
        if (entry == "password") return std::string("pw");
        return std::unexpected(std::string(kMissingEntryText));
    }
};

// One account with an AAPL position, an empty order list and a quote: a limit buy at the ask
// fills at once, so the order leaves the working list and only the history tells it.
constexpr std::string_view kSite = R"({
  "login": {"username": "user", "password": "pw", "csrfToken": "csrf-xyz",
            "pageCookies": ["JSESSIONID=p1; Path=/"], "cookies": ["DXT_SESSION=s1; Path=/; HttpOnly"]},
  "atmosphere": {"connections": [{"trackingId": "11111111-1111-4111-8111-111111111111", "frames": [
    {"delay": 20, "messages": [
      {"type": "ACCOUNTS", "accountId": null, "body": {"currentAccount": {"id": 1001, "accountCode": "DX1001",
        "currency": "USD", "paperMoney": true}, "availableAccounts": [{"id": 1001, "accountCode": "DX1001",
        "currency": "USD", "paperMoney": true}]}},
      {"type": "INSTRUMENTS", "accountId": null, "body": [{"id": 3001, "symbol": "AAPL", "priceIncrement": 0.01}]},
      {"type": "POSITIONS", "accountId": 1001, "body": [{"accountId": "1001",
        "positionKey": {"instrumentId": 3001, "positionCode": "77810"}, "quantity": 100, "costBasis": 189.5}]},
      {"type": "ORDERS", "accountId": 1001, "body": []},
      {"type": "QUOTE", "accountId": null, "body": [{"symbol": "AAPL", "bid": 191.42, "ask": 191.45}]}]}]}]},
  "market": {},
  "history": {"fromBook": true},
  "responses": {"POST /api/orders/single": {"trade": true, "drop": true}}
})";

dxtrade::ConnectTimings short_timings() {
    dxtrade::ConnectTimings t;
    t.switch_wait = std::chrono::milliseconds(100);
    t.history_wait = std::chrono::milliseconds(1000);
    t.handshake.window = std::chrono::milliseconds(2000);
    t.handshake.after_accounts = std::chrono::milliseconds(300);
    t.handshake.read_timeout = std::chrono::milliseconds(500);
    return t;
}

TEST(DxTradeHistoryReconcile, AnOrderFilledWhileUnwatchedIsSettledWithItsFillOnce) {
    auto sim = testing::DxTradeSim::start(kSite);
    ASSERT_TRUE(sim) << sim.error();
    testing::TempDir dir("dx-history");
    Config config;
    config.broker.base_url = (*sim)->base_url();
    config.journal.path = (dir.path() / "journal.db").string();
    MemoryStore store;
    auto recorder = journal::Recorder::for_config(config.journal);
    ASSERT_NE(recorder->journal(), nullptr);
    auto session = [&] {
        auto s = dxtrade::connect(config, store, short_timings());
        EXPECT_TRUE(s) << (s ? "" : s.error().display());
        return s ? std::optional(journal_session(std::move(*s), recorder)) : std::nullopt;
    };

    {
        // The answer is lost: the journal holds the order, outcome unknown. The stream is never
        // started, so no session sees the fill.
        auto first = session();
        ASSERT_TRUE(first);
        orders::OrderRequest buy;
        buy.account_id = "1001";
        buy.symbol = "AAPL";
        buy.type = orders::OrderType::Limit;
        buy.quantity = 1;
        buy.limit_price = 191.45;
        auto placed = first->handle->submit_order(buy);
        ASSERT_TRUE(placed) << placed.error().display();
        ASSERT_EQ(placed->legs.size(), 1u);
        ASSERT_EQ(placed->legs.front().kind, orders::OutcomeKind::Unknown);
        first->handle->disconnect();
    }
    auto open = recorder->journal()->open_entries(0);
    ASSERT_TRUE(open);
    ASSERT_EQ(open->size(), 1u);
    ASSERT_TRUE(open->front().unsettled());
    const std::string request_id = open->front().intent.client_ref;

    for (int connect = 0; connect < 2; ++connect) {
        SCOPED_TRACE(connect);
        auto again = session();
        ASSERT_TRUE(again);
        again->handle->disconnect();
        auto entries = recorder->journal()->entries(0);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 1u);
        const journal::Entry& entry = entries->front();
        EXPECT_FALSE(entry.open());
        ASSERT_NE(entry.last(), nullptr);
        EXPECT_EQ(entry.last()->kind, orders::OutcomeKind::Accepted);
        EXPECT_EQ(entry.last()->source, journal::OutcomeSource::Reconciled);
        EXPECT_THAT(entry.last()->reason, HasSubstr("filled 1 @ 191.45"));
        EXPECT_EQ(entry.outcomes.size(), 2u);  // unknown, then filled: the second connect adds none
        auto fills = recorder->journal()->fills(0);
        ASSERT_TRUE(fills);
        ASSERT_EQ(fills->size(), 1u);
        ASSERT_TRUE(entry.order_id());
        EXPECT_EQ(fills->front().order_id, entry.order_id());
        EXPECT_EQ(fills->front().execution_id, *entry.order_id() + ":1");
        EXPECT_EQ(fills->front().order_ref, request_id);
        EXPECT_DOUBLE_EQ(fills->front().quantity, 1);
        EXPECT_DOUBLE_EQ(fills->front().price, 191.45);
    }
    // Nothing was sent again: one order request in all.
    int sent = 0;
    for (const auto& r : testing::parse_records((*sim)->records())) sent += r.path == "/api/orders/single";
    EXPECT_EQ(sent, 1);
}

}  // namespace
}  // namespace corvane
