// The live-account guard on account switches, in front of both back ends' handles: a switch to
// a live account, or to one the session does not know as paper, is refused before anything is
// sent; everything else reaches the back end.

#include "orders/live_account_guard.h"

#include <chrono>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "connect.h"
#include "journal/journaling_handle.h"
#include "support/temp_dir.h"
#include "dxtrade/dxtrade.h"
#include "../dxtrade/sim_fixture.h"
#include "../dxtrade/sim_records.h"
#include "../ibkr/tws_sim.h"

namespace corvane {
namespace {

Error guard(const char* account, std::optional<bool> paper) {
    return Error::live_account_guard(account, paper);
}

TEST(LiveAccountGuard, IbkrSwitchesThroughConnect) {
    auto sim = testing::TwsSim::start(R"({"extends": ")" +
                                      testing::tws_scenario("ibkr-two-accounts.json") +
                                      R"(", "accounts": ["DU111", "U7654321", "DU222"]})");
    ASSERT_TRUE(sim) << sim.error();
    testing::TempDir state("live-guard");
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = (*sim)->address();
    config.journal.path = (state.path() / "journal.db").string();
    auto session = corvane::connect(config);
    ASSERT_TRUE(session) << session.error().display();
    BrokerHandle& h = *session->handle;

    EXPECT_EQ(h.switch_account("U7654321").error(), guard("U7654321", false));
    EXPECT_EQ(h.switch_account("DU999").error(), guard("DU999", std::nullopt));  // not managed
    // Orders still go to the paper account.
    ASSERT_EQ(h.place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt),
              "Order 42 submitted");
    // A close names its position's account, which is checked as a switch would be.
    Position live_held;
    live_held.symbol = "MSFT";
    live_held.accountId = "U7654321";
    EXPECT_EQ(h.close_holding(live_held, 5.0).error(), guard("U7654321", false));
    ASSERT_TRUE(h.switch_account("DU222"));
    // Calls reach the IBKR handle's own operations, not the interface's defaults.
    Position held;
    held.symbol = "MSFT";
    ASSERT_EQ(h.close_holding(held, 5.0), "Order 43 submitted");
    EXPECT_EQ(h.broker_name(), "ibkr");
    EXPECT_EQ(h.capabilities().time_in_force,
              (std::vector<orders::TimeInForce>{orders::TimeInForce::Day, orders::TimeInForce::Gtc,
                                                orders::TimeInForce::Ioc, orders::TimeInForce::Gtd}));
    const auto sent = (*sim)->wait_for("PLACE_ORDER", 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].fields.at(23), "DU111");  // the order's account
    EXPECT_EQ(sent[1].fields.at(23), "DU222");
    h.disconnect();
    // Both orders are in the journal, which sits in front of the guard.
    auto* journaled = dynamic_cast<journal::JournalingHandle*>(session->handle.get());
    ASSERT_TRUE(journaled);
    EXPECT_TRUE(dynamic_cast<orders::PaperOnlyHandle*>(journaled->inner().get()));
    auto entries = journal::Journal::open(*config.journal.path).value()->entries(0).value();
    // The refused close is journaled too, as refused: the journal sits in front of the guard.
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_TRUE(entries[0].last());
    EXPECT_EQ(entries[0].order_id(), "42");  // the plain call records the broker's id
    EXPECT_EQ(entries[1].intent.account_id, "U7654321");
    ASSERT_TRUE(entries[1].last());
    EXPECT_EQ(entries[1].last()->kind, orders::OutcomeKind::Refused);
    EXPECT_EQ(entries[2].intent.summary, "CLOSE 5 of MSFT");

    // allow_live leaves the back end's handle as it is.
    config.account.allow_live = true;
    auto live = corvane::connect(config);
    ASSERT_TRUE(live) << live.error().display();
    auto* live_journaled = dynamic_cast<journal::JournalingHandle*>(live->handle.get());
    ASSERT_TRUE(live_journaled);
    EXPECT_FALSE(dynamic_cast<orders::PaperOnlyHandle*>(live_journaled->inner().get()));
    EXPECT_TRUE(live->handle->switch_account("U7654321"));
    live->handle->disconnect();
}

class MemoryStore : public CredentialStore {
public:
    std::expected<void, std::string> set(std::string_view, std::string_view) override { return {}; }
    std::expected<std::string, std::string> get(std::string_view entry) override {
        return std::string(entry == "username" ? "user" : "pw");
    }
};

std::string dx_account(int id, std::string_view paper) {
    return fmt::format(R"({{"id": {}, "accountCode": "DX{}"{}}})", id, id,
                       paper.empty() ? "" : fmt::format(R"(, "paperMoney": {})", paper));
}

TEST(LiveAccountGuard, DxtradeSwitches) {
    auto sim = testing::DxTradeSim::start(fmt::format(R"({{
  "login": {{"username": "user", "password": "pw", "csrfToken": "csrf"}},
  "atmosphere": {{"connections": [{{"frames": [{{"delay": 50, "messages": [{{"type": "ACCOUNTS",
    "accountId": null, "body": {{"currentAccount": {}, "availableAccounts": [{}, {}, {}, {}]}}}}]}}]}}]}}
}})",
                                                      dx_account(1001, "true"), dx_account(1001, "true"),
                                                      dx_account(1002, "true"), dx_account(1003, "false"),
                                                      dx_account(1004, "")));
    ASSERT_TRUE(sim) << sim.error();
    Config config;
    config.broker.base_url = (*sim)->base_url();
    MemoryStore store;
    dxtrade::ConnectTimings timings;
    timings.switch_wait = std::chrono::milliseconds(100);
    timings.handshake.window = std::chrono::milliseconds(2000);
    timings.handshake.after_accounts = std::chrono::milliseconds(300);
    timings.handshake.read_timeout = std::chrono::milliseconds(500);
    auto connected = dxtrade::connect(config, store, timings);
    ASSERT_TRUE(connected) << connected.error().display();
    auto session = orders::guard_live_accounts(std::move(*connected), config.account.allow_live);
    BrokerHandle& h = *session.handle;

    const auto switches = [&] {
        int n = 0;
        for (const auto& r : testing::parse_records((*sim)->records()))
            n += r.path.starts_with("/api/accounts/switch");
        return n;
    };
    const int at_connect = switches();
    EXPECT_EQ(h.switch_account("1003").error(), guard("1003", false));
    EXPECT_EQ(h.switch_account("1004").error(), guard("1004", std::nullopt));  // flag absent
    EXPECT_EQ(switches(), at_connect);
    EXPECT_TRUE(h.switch_account("1002"));
    EXPECT_EQ(switches(), at_connect + 1);
    EXPECT_EQ(h.broker_name(), "dxtrade");
}

}  // namespace
}  // namespace corvane
