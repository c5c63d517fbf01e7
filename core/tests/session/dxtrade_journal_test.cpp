// The journal following a DXtrade session: an order that fills while the layer watches it is
// recorded final from the pushed list that shows it ended, with its fill.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../dxtrade/sim_fixture.h"
#include "connect.h"
#include "dxtrade/dxtrade.h"
#include "front_end.h"
#include "journal/journal.h"
#include "support/temp_dir.h"

namespace corvane::session {
namespace {

using namespace std::chrono_literals;
using events::LinkPhase;

// Holds nothing: it answers "user" for the entry "username" and "pw" for every other entry, which
// is the login kSite accepts. Writes are dropped yet reported as successful.
class MemoryStore : public CredentialStore {
public:
    std::expected<void, std::string> set(std::string_view, std::string_view) override { return {}; }
    std::expected<std::string, std::string> get(std::string_view entry) override {
        return entry == "username" ? std::string("user") : std::string("pw");
    }
};

// A limit buy at the ask fills at once; the next push lists it once more, COMPLETED.
constexpr std::string_view kSite = R"({
  "login": {"username": "user", "password": "pw", "csrfToken": "csrf-xyz"},
  "atmosphere": {"connections": [{"trackingId": "auto", "frames": [
    {"delay": 20, "messages": [
      {"type": "ACCOUNTS", "accountId": null, "body": {"currentAccount": {"id": 1001, "accountCode": "DX1001",
        "currency": "USD", "paperMoney": true}, "availableAccounts": [{"id": 1001, "accountCode": "DX1001",
        "currency": "USD", "paperMoney": true}]}},
      {"type": "INSTRUMENTS", "accountId": null, "body": [{"id": 3001, "symbol": "AAPL", "priceIncrement": 0.01}]},
      {"type": "POSITIONS", "accountId": 1001, "body": []},
      {"type": "ORDERS", "accountId": 1001, "body": []},
      {"type": "QUOTE", "accountId": null, "body": [{"symbol": "AAPL", "bid": 191.42, "ask": 191.45}]}]}]}]},
  "market": {"quoteRate": 0, "walk": false, "pushDelayMs": 10, "finalUpdates": true},
  "history": {"fromBook": true}
})";

TEST(DxTradeJournal, AnOrderThatFillsInTheSessionIsRecordedFinalThen) {
    auto sim = testing::DxTradeSim::start(kSite);
    ASSERT_TRUE(sim) << sim.error();
    testing::TempDir dir("dx-journal");
    Config config;
    config.broker.base_url = (*sim)->base_url();
    config.journal.path = (dir.path() / "journal.db").string();
    dxtrade::ConnectTimings timings;
    timings.switch_wait = 100ms;
    timings.history_wait = 1000ms;
    timings.handshake.window = 2000ms;
    timings.handshake.after_accounts = 300ms;
    timings.handshake.read_timeout = 500ms;
    MemoryStore store;
    // The wrapping happens inside the connector, so each session the layer opens through it comes
    // with its journal. A failed connect is returned as it is, because there is then no session to
    // move into journal_session.
    auto lasting = open(config, testing::sim_timings(), [&](const Config& c) -> Result<BrokerSession> {
        auto s = dxtrade::connect(c, store, timings);
        if (!s) return s;
        return journal_session(std::move(*s), journal::Recorder::for_config(c.journal));
    });
    ASSERT_TRUE(lasting) << lasting.error().display();
    testing::FrontEnd front(std::move(*lasting));
    ASSERT_TRUE(front.wait_for(LinkPhase::Connected, 5s));

    // The limit equals the quoted ask, 191.45, which lets the order fill without any price move.
    orders::OrderRequest buy;
    buy.account_id = "1001";
    buy.symbol = "AAPL";
    buy.type = orders::OrderType::Limit;
    buy.quantity = 2;
    buy.limit_price = 191.45;
    auto placed = front.handle().submit_order(buy);
    ASSERT_TRUE(placed) << placed.error().display();
    ASSERT_EQ(placed->legs.at(0).kind, orders::OutcomeKind::Accepted) << placed->legs[0].reason;

    auto journal = journal::Journal::open(*config.journal.path).value();
    // Reads the entries anew at each call. It yields nothing unless there is exactly one entry and
    // that entry has an outcome, so a second entry for the same order would also make the wait
    // below run out.
    auto last = [&]() -> std::optional<journal::OutcomeRecord> {
        auto entries = journal->entries(0).value();
        if (entries.size() != 1 || !entries[0].last()) return std::nullopt;
        return *entries[0].last();
    };
    ASSERT_TRUE(testing::eventually(
        [&] {
            // No loss is expected here, so the result is ignored; the call gives the front end up
            // to 50 ms to take in pushes between two looks at the journal.
            front.wait_for(LinkPhase::Lost, 50ms);  // applies what arrives meanwhile
            return last() && last()->final;
        },
        5s));
    // The kind stays Accepted after the fill; what tells of the fill is the final flag and the
    // reason, here quantity 2 at the price 191.45.
    EXPECT_EQ(last()->kind, orders::OutcomeKind::Accepted);
    EXPECT_EQ(last()->reason, "filled 2 @ 191.45");
    EXPECT_EQ(last()->order_id, placed->legs[0].order_id);
}

}  // namespace
}  // namespace corvane::session
