// DXtrade's modify as an explicit cancel-then-replace, against the simulator with its push
// channel streaming: the cancel, confirmed by the pushed list, then the new order; an order
// that filled before its cancel gets no replacement.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "credentials.h"
#include "dxtrade/dxtrade.h"
#include "sim_fixture.h"

namespace corvane::dxtrade {
namespace {

using namespace std::chrono_literals;
using orders::OutcomeKind;

// Drives the broker handle's modify against a simulated site and checks both the outcome it
// returns and the requests the site logged. The fixture starts the simulator with the scenario
// from site(), connects, starts the streamer and drains its events on a thread. A test then hands
// modify_order an order as the trader's list would show it and reads the order log back to see
// what was sent, and in which order. Derived fixtures override site() to begin with a partly
// filled order or to have new orders refused.
constexpr int kAccount = 1029384;

// `orders`: the ORDERS snapshot's body; `responses`: answers that replace the site's own.
std::string scenario(std::string_view orders = "[]", std::string_view responses = "{}") {
    // Doubled braces come out as single ones. The placeholders are numbered because the account is
    // used several times and the responses come first in the text. The arguments go in as raw
    // JSON, so they must be valid JSON themselves, but their braces need no doubling.
    return fmt::format(R"({{
  "responses": {2},
  "login": {{"username": "user", "password": "pw", "csrfToken": "tok-1"}},
  "market": {{"quoteRate": 0, "pushDelayMs": 10}},
  "atmosphere": {{"connections": [{{"trackingId": "auto", "frames": [{{"delay": 20, "messages": [
    {{"type": "ACCOUNTS", "accountId": null, "body": {{"currentAccount": {{"id": {0}, "paperMoney": true}},
      "availableAccounts": [{{"id": {0}, "paperMoney": true}}]}}}},
    {{"type": "INSTRUMENTS", "accountId": {0}, "body": [{{"id": 3001, "symbol": "AAPL", "priceIncrement": 0.01}}]}},
    {{"type": "POSITIONS", "accountId": {0}, "body": []}},
    {{"type": "ORDERS", "accountId": {0}, "body": {1}}},
    {{"type": "QUOTE", "accountId": null, "body": [{{"symbol": "AAPL", "bid": 191.42, "ask": 191.45, "date": 1797345000000}}]}}
  ]}}]}}]}}
}})",
                       kAccount, orders, responses);
}

// Answers with the login the scenario expects: "user" for the entry "username" and "pw" for
// whatever else is asked. Nothing set here is kept.
class FakeStore : public CredentialStore {
public:
    std::expected<void, std::string> set(std::string_view, std::string_view) override { return {}; }
    std::expected<std::string, std::string> get(std::string_view entry) override {
        return entry == "username" ? std::string("user") : std::string("pw");
    }
};

class DxTradeReplace : public ::testing::Test {
protected:
    // Called from SetUp and not from a constructor, so a derived fixture's override takes effect.
    virtual std::string site() const { return scenario(); }

    // The order matters: the base URL needs the simulator's port, and the streamer comes from the
    // connected session. A failed ASSERT returns early and leaves the later members empty, which
    // TearDown allows for.
    void SetUp() override {
        testing::DxTradeSim::Options options;
        // The process id keeps test processes running side by side apart. Tests within one process
        // share the name, so the file is removed first, or an earlier test's requests could be
        // counted in this one.
        order_log_ = ::testing::TempDir() + "replace-orders-" + std::to_string(::getpid()) + ".jsonl";
        std::remove(order_log_.c_str());
        options.extra_args = {"--order-log", order_log_};
        auto sim = testing::DxTradeSim::start(site(), options);
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        Config config;
        config.broker.base_url = sim_->base_url();
        config.broker.order_timeout_ms = 600;
        ConnectTimings timings;
        timings.switch_wait = 100ms;
        timings.handshake.window = 3000ms;
        // The scenario sends ACCOUNTS and the instrument, position and order lists in one frame,
        // so the lists fall within this wait after ACCOUNTS.
        timings.handshake.after_accounts = 300ms;
        timings.handshake.read_timeout = 500ms;
        auto session = connect(config, store_, timings);
        ASSERT_TRUE(session) << session.error().display();
        session_.emplace(std::move(*session));
        auto started = session_->streamer->start();
        ASSERT_TRUE(started) << started.error().display();
        // The stream's events are drained so that it keeps reading the push channel.
        drain_ = std::thread([events = std::move(started->events)]() mutable {
            while (events.recv()) {
            }
        });
    }

    void TearDown() override {
        // Disconnecting and stopping the simulator come before the join: the drain thread returns
        // when the stream has ended, so joining first could wait forever. The join can't be left
        // out either, as destroying a joinable std::thread terminates the process.
        if (session_) session_->handle->disconnect();
        if (sim_) sim_->stop();
        if (drain_.joinable()) drain_.join();
    }

    BrokerHandle& handle() { return *session_->handle; }

    // The order id of an accepted AAPL limit buy.
    std::string place_limit(double price) {
        orders::OrderRequest r;
        r.account_id = std::to_string(kAccount);
        r.symbol = "AAPL";
        r.type = orders::OrderType::Limit;
        r.time_in_force = orders::TimeInForce::Gtc;
        r.quantity = 10;
        r.limit_price = price;
        auto placed = handle().submit_order(r);
        EXPECT_TRUE(placed) << placed.error().display();
        // EXPECT_TRUE doesn't leave the function, so this return keeps the lines below from
        // reading a result that isn't there. Callers assert that the id isn't empty.
        if (!placed) return {};
        EXPECT_EQ(placed->legs.at(0).kind, OutcomeKind::Accepted) << placed->legs[0].reason;
        return placed->legs[0].order_id.value_or("");
    }

    // The order as the trader's list showed it: working.
    static Order listed(const std::string& id, double price) {
        // Built by hand, not read from the stream, so it says WORKING whatever has happened to the
        // order since. The test of an already filled order depends on that.
        Order o;
        o.account = std::to_string(kAccount);
        o.orderId = id;
        o.orderChainId = id;
        o.instrument = "AAPL";
        o.side = "BUY";
        o.type = "LIMIT";
        o.quantity = 10;
        o.limitPrice = price;
        o.timeInForce = "GTC";
        o.status = "WORKING";
        return o;
    }

    // Each logged request as "op" or "op quantity".
    std::vector<std::string> log_requests() const {
        std::vector<std::string> out;
        std::ifstream in(order_log_);
        for (std::string line; std::getline(in, line);) {
            // The searched text is 6 characters long, so the value starts at op + 6 and runs to
            // the next quote. For {"op":"cancel"} op is 1, the closing quote is at 13, and the
            // length is 13 - 1 - 6 = 6.
            const auto op = line.find("\"op\":\"");
            if (op == std::string::npos) continue;
            std::string entry = line.substr(op + 6, line.find('"', op + 6) - op - 6);
            // The key with its colon is 11 characters, and the number ends at the next comma or
            // brace. A line without a quantity, such as a cancel, stays a bare "cancel"; a
            // placement becomes "place 6".
            if (const auto q = line.find("\"quantity\":"); q != std::string::npos)
                entry += " " + line.substr(q + 11, line.find_first_of(",}", q + 11) - q - 11);
            out.push_back(std::move(entry));
        }
        return out;
    }

    // The operations without quantities, for tests where just the sequence matters.
    std::vector<std::string> log_ops() const {
        std::vector<std::string> ops;
        std::ifstream in(order_log_);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("\"op\":\"");
            if (at == std::string::npos) continue;
            ops.push_back(line.substr(at + 6, line.find('"', at + 6) - at - 6));
        }
        return ops;
    }

    FakeStore store_;
    std::string order_log_;
    std::unique_ptr<testing::DxTradeSim> sim_;
    std::optional<BrokerSession> session_;
    std::thread drain_;
};

TEST_F(DxTradeReplace, AModifyCancelsWaitsForThePushAndPlacesTheChangedOrder) {
    EXPECT_EQ(handle().capabilities().modify, ModifyKind::CancelThenReplace);
    const std::string id = place_limit(150);
    ASSERT_FALSE(id.empty());
    orders::OrderChanges changes;
    changes.limit_price = 151.0;
    changes.client_ref = "cv-modify-1";  // the new order carries it, for the journal to find
    auto replaced = handle().modify_order(listed(id, 150), changes);
    ASSERT_TRUE(replaced) << replaced.error().display();
    EXPECT_EQ(replaced->kind, OutcomeKind::Accepted) << replaced->reason;
    ASSERT_TRUE(replaced->order_id);
    // A replacement is a new order at the site, so it can't keep the old id.
    EXPECT_NE(*replaced->order_id, id);
    EXPECT_EQ(replaced->client_ref, "cv-modify-1");
    // The first "place" is place_limit's own. Comparing the whole list also shows that nothing was
    // sent twice.
    EXPECT_EQ(log_ops(), (std::vector<std::string>{"place", "cancel", "place"}));
}

TEST_F(DxTradeReplace, AnOrderThatFilledBeforeItsCancelGetsNoReplacement) {
    // At the ask: it fills at once, while the trader's list still shows it working.
    const std::string id = place_limit(191.45);
    ASSERT_FALSE(id.empty());
    // Leaves time for the fill to be pushed; the scenario's push delay is 10 ms.
    std::this_thread::sleep_for(100ms);
    orders::OrderChanges changes;
    changes.limit_price = 191.0;
    auto replaced = handle().modify_order(listed(id, 191.45), changes);
    ASSERT_TRUE(replaced) << replaced.error().display();
    EXPECT_NE(replaced->kind, OutcomeKind::Accepted);
    EXPECT_NE(replaced->reason.find("nothing placed"), std::string::npos) << replaced->reason;
    // No second "place": a replacement here would leave the trader with the 10 shares already
    // bought and another order for 10.
    EXPECT_EQ(log_ops(), (std::vector<std::string>{"place", "cancel"}));
}

// A modify of a working order from the snapshot, 4 of its 10 already filled: the new quantity
// (none: unchanged), what the site then receives, and whether a replacement was placed.
struct PartFillCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts no spaces or punctuation.
    const char* name;
    std::optional<double> quantity;
    std::vector<std::string> sent;
    OutcomeKind kind;
    // Left empty, it is found in whatever reason comes back, so the check passes for cases that
    // don't care.
    std::string reason = {};  // a part of it
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const PartFillCase& c, std::ostream* os) { *os << c.name; }

class DxTradeReplacePartlyFilled : public DxTradeReplace, public ::testing::WithParamInterface<PartFillCase> {
protected:
    std::string site() const override {
        // The list gives a sell's quantities as negative numbers: -10 ordered, -4 filled, -6
        // remaining.
        return scenario(R"([{"orderId": 88124, "orderChainId": 88124, "type": "LIMIT", "side": "SELL",
            "status": "WORKING", "quantity": -10, "filledQuantity": -4, "remainingQuantity": -6,
            "limitPrice": 250, "timeInForce": "GTC",
            "legs": [{"instrument": "AAPL", "price": 250, "quantity": -10, "filledQuantity": -4}]}])");
    }
};

// What filled before the cancel stays filled: the replacement is for the rest, and an order
// changed to no more than its filled quantity gets none.
TEST_P(DxTradeReplacePartlyFilled, TheReplacementIsForWhatHadNotFilled) {
    const PartFillCase& c = GetParam();
    Order o = listed("88124", 250);
    o.side = "SELL";
    // listed() makes a buy of 10, so side and quantities are overridden to match the snapshot. The
    // signs are the list's; the changed quantity and the logged one are positive.
    o.quantity = -10;
    o.filledQuantity = -4;
    o.remainingQuantity = -6;
    orders::OrderChanges changes;
    // The price changes in all cases, so the one without a new quantity still has something to
    // modify.
    changes.limit_price = 251.0;
    changes.quantity = c.quantity;
    auto replaced = handle().modify_order(o, changes);
    ASSERT_TRUE(replaced) << replaced.error().display();
    EXPECT_EQ(replaced->kind, c.kind) << replaced->reason;
    EXPECT_NE(replaced->reason.find(c.reason), std::string::npos) << replaced->reason;
    EXPECT_EQ(log_requests(), c.sent);
}

// With 4 filled, an unchanged quantity of 10 leaves 10 - 4 = 6 to place and a change to 7 leaves 7
// - 4 = 3. A change to 4 leaves nothing, so the cancel goes out alone and the outcome is Rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, DxTradeReplacePartlyFilled,
    ::testing::Values(PartFillCase{"PriceOnly", std::nullopt, {"cancel", "place 6"}, OutcomeKind::Accepted},
                      PartFillCase{"QuantityTo7", 7.0, {"cancel", "place 3"}, OutcomeKind::Accepted},
                      PartFillCase{"QuantityToTheFilled4", 4.0, {"cancel"}, OutcomeKind::Rejected,
                                   "had filled 4 of 4 before its cancel took: nothing placed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A working order from the snapshot; the site refuses every new order.
class DxTradeReplaceRefused : public DxTradeReplace {
protected:
    std::string site() const override {
        // The order has to come from the snapshot, because the refusal set up below would hit
        // place_limit as well.
        return scenario(R"([{"orderId": 88123, "orderChainId": 88123, "type": "LIMIT", "side": "BUY",
            "status": "WORKING", "quantity": 10, "limitPrice": 150, "timeInForce": "GTC",
            "legs": [{"instrument": "AAPL", "price": 150, "quantity": 10}]}])",
                        R"({"POST /api/orders/single": {"status": 400, "body": {"errorCode": "REJECTED", "description": "no"}}})");
    }
};

TEST_F(DxTradeReplaceRefused, AReplacementRefusedAfterTheCancelSaysTheTraderIsWithoutTheOrder) {
    orders::OrderChanges changes;
    changes.limit_price = 151.0;
    auto replaced = handle().modify_order(listed("88123", 150), changes);
    // An error, not an outcome with a Rejected kind as when nothing was left to place: here the
    // trader has lost a working order.
    ASSERT_FALSE(replaced);
    // The text spells out the replacement, with the old quantity and the new price, so the trader
    // can see which order is missing.
    EXPECT_NE(replaced.error().message().find("replace of order 88123: the order was cancelled, but its "
                                              "replacement (LIMIT BUY 10 AAPL @ 151.00 GTC) failed — the "
                                              "trader is now without the order"),
              std::string::npos)
        << replaced.error().message();
    // The refused placement is in the log too, and it appears once: it isn't tried again.
    EXPECT_EQ(log_ops(), (std::vector<std::string>{"cancel", "place"}));
}

}  // namespace
}  // namespace corvane::dxtrade
