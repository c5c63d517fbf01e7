// The journal across a lost link, against the TWS simulator: a fill made while the link is down
// arrives after the reconnect exactly once, commission included, in the front end's state and
// in the journal; an order whose answer was lost is settled from the broker's lists after the
// reconnect, and nothing is sent again; an order cancelled at the broker while the link is down
// is settled from the day's completed orders.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "../ibkr/tws_sim.h"
#include "connect.h"
#include "diag_lines.h"
#include "front_end.h"
#include "journal/journal.h"
#include "support/temp_dir.h"

namespace corvane::session {
namespace {

using namespace std::chrono_literals;
using events::LinkPhase;
using testing::control;
using testing::DiagLines;
using testing::FrontEnd;
using testing::logged;
using testing::SimProcess;
using testing::tws_scenario;

constexpr std::string_view kAccount = "DU1234567";

// IBM orders fill 300 ms after they are placed.
std::string scenario() {
    return R"({"extends": ")" + tws_scenario("demo.json") +
           R"(", "positionChanges": null, "orderRules": [{"match": {"symbol": "IBM"}, "life": [)"
           R"({"status": "Submitted"}, {"afterMs": 300, "fill": {"price": 150.25, "commission": 1.5}}]}]})";
}

class JournalLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto sim = SimProcess::start("sim/tws/server.js", scenario(), "record.jsonl",
                                     {"--order-log", order_log_, "--control-port", "0"}, 20s);
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        auto port = sim_->read_tagged_port("CONTROL", 10s);
        ASSERT_TRUE(port) << port.error();
        control_port_ = *port;

        Config config;
        config.broker.broker_type = BrokerType::Ibkr;
        config.broker.gateway_address = fmt::format("127.0.0.1:{}", sim_->port());
        config.broker.client_id = 2001;
        config.journal.path = journal_path_;
        // The reconnect waits longer than the fill takes: the fill happens while the link is down.
        LinkTimings timings = testing::sim_timings();
        timings.backoff_min = 1500ms;
        timings.backoff_max = 1500ms;
        auto live = open(config, timings, corvane::connect);
        ASSERT_TRUE(live) << live.error().display();
        front_.emplace(std::move(*live));
        ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 5s));
    }

    void TearDown() override {
        front_.reset();
        sim_.reset();
        std::remove(order_log_.c_str());
    }

    // Applies the layer's events until `done` holds or `timeout` passes.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            front_->wait_for(LinkPhase::Lost, 50ms);  // applies what arrives meanwhile
        }
        return true;
    }

    testing::TempDir dir_{"journal-link"};
    std::string journal_path_ = (dir_.path() / "journal.db").string();
    std::string order_log_ = fmt::format("/tmp/corvane-journal-link-{}.jsonl", ::getpid());
    std::unique_ptr<SimProcess> sim_;
    int control_port_ = 0;
    std::optional<FrontEnd> front_;
};

TEST_F(JournalLinkTest, AFillWhileTheLinkIsDownArrivesOnceAndTheLostAnswerIsSettled) {
    DiagLines diag;
    auto placed = front_->handle().place_order("IBM", "BUY", 10, "MARKET", std::nullopt, "DAY", std::nullopt,
                                               std::nullopt);
    ASSERT_TRUE(placed) << placed.error().display();
    control(control_port_, net::HttpMethod::Post, "/drop");
    ASSERT_TRUE(front_->wait_for(LinkPhase::Lost, 5s));
    EXPECT_TRUE(front_->state.fills.empty());  // the fill comes 300 ms later, to no connection

    // The answer of a second request was lost: its record names the broker's id (the id of
    // the order just placed) and no outcome. The link is down meanwhile, so nothing else writes.
    std::int64_t lost_id = 0;
    {
        auto journal = journal::Journal::open(journal_path_).value();
        auto entries = journal->entries(0).value();
        ASSERT_EQ(entries.size(), 1u);
        journal::Intent lost = entries[0].intent;
        lost.client_ref = "lost-answer";
        lost.summary = "MARKET BUY 10 IBM DAY";
        ASSERT_TRUE(entries[0].order_id());
        const std::string order_id = *entries[0].order_id();
        lost_id = journal->record_intents({lost}).value().at(0);
        ASSERT_TRUE(journal->record_outcome(lost_id, {.kind = orders::OutcomeKind::Unknown, .order_id = order_id,
                                                      .reason = "the link dropped before the answer",
                                                      .time_ms = lost.time_ms,
                                                      .source = journal::OutcomeSource::Reply, .final = false}));
    }

    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 20s));
    ASSERT_TRUE(pump_until([&] { return !front_->state.fills.empty() && front_->state.fills[0].commission; }, 5s));
    ASSERT_EQ(front_->state.fills.size(), 1u);
    const Fill& fill = front_->state.fills[0];
    EXPECT_EQ(fill.symbol, "IBM");
    EXPECT_EQ(fill.side, "BUY");
    EXPECT_EQ(fill.quantity, 10);
    EXPECT_EQ(fill.price, 150.25);
    EXPECT_EQ(fill.commission, 1.5);
    EXPECT_EQ(fill.account_id, kAccount);

    auto journal = journal::Journal::open(journal_path_).value();
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto fills = journal->fills(0).value();
            return fills.size() == 1 && fills[0].commission == 1.5;
        },
        5s));
    const auto fills = journal->fills(0).value();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].execution_id, fill.execution_id);

    const auto entries = journal->entries(0).value();
    const auto settled = std::ranges::find(entries, lost_id, &journal::Entry::id);
    ASSERT_NE(settled, entries.end());
    ASSERT_TRUE(settled->last());
    EXPECT_EQ(settled->last()->kind, orders::OutcomeKind::Accepted);
    EXPECT_EQ(settled->last()->source, journal::OutcomeSource::Reconciled);
    EXPECT_EQ(settled->last()->reason, "filled 10 @ 150.25");
    const auto lines = diag.lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
        return l.starts_with("[journal] order ") &&
               l.ends_with(" MARKET BUY 10 IBM DAY (outcome was unknown): filled 10 @ 150.25");
    })) << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(logged(order_log_, "place").size(), 1u);  // nothing was sent again
}

TEST_F(JournalLinkTest, AnOrderCancelledWhileTheLinkIsDownIsSettledFromTheCompletedOrders) {
    DiagLines diag;
    // Far below the market: it rests.
    orders::OrderRequest request;
    request.account_id = std::string(kAccount);
    request.symbol = "AAPL";
    request.type = orders::OrderType::Limit;
    request.quantity = 5;
    request.limit_price = 100.0;
    auto placed = front_->handle().submit_order(request);
    ASSERT_TRUE(placed) << placed.error().display();
    auto journal = journal::Journal::open(journal_path_).value();
    std::optional<std::string> order_id;
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto entries = journal->entries(0).value();
            if (entries.size() == 1) order_id = entries[0].order_id();
            return order_id.has_value();
        },
        5s));
    const journal::Entry placed_entry = journal->entries(0).value().at(0);
    const std::int64_t entry_id = placed_entry.id;

    control(control_port_, net::HttpMethod::Post, "/drop");
    ASSERT_TRUE(front_->wait_for(LinkPhase::Lost, 5s));
    const std::string cancelled =
        control(control_port_, net::HttpMethod::Post, "/cancel?orderRef=" + placed_entry.intent.client_ref);
    ASSERT_NE(cancelled.find("\"cancelled\":true"), std::string::npos)
        << cancelled << "\n" << fmt::format("{}", fmt::join(logged(order_log_, "place"), "\n"));

    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 20s));
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto entries = journal->entries(0).value();
            const auto e = std::ranges::find(entries, entry_id, &journal::Entry::id);
            return e != entries.end() && e->last() && e->last()->source == journal::OutcomeSource::Reconciled;
        },
        5s))
        << fmt::format("{}", fmt::join(diag.lines(), "\n"));
    const auto entries = journal->entries(0).value();
    const auto settled = std::ranges::find(entries, entry_id, &journal::Entry::id);
    ASSERT_NE(settled, entries.end());
    EXPECT_EQ(settled->last()->kind, orders::OutcomeKind::Accepted);
    EXPECT_EQ(settled->last()->reason, "cancelled");
    EXPECT_TRUE(settled->last()->final);
    EXPECT_EQ(settled->last()->order_id, order_id);
    const auto lines = diag.lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
        return l.starts_with("[journal] order ") && l.ends_with(" BUY 5 AAPL @ 100.00 DAY (was working): cancelled");
    })) << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(logged(order_log_, "place").size(), 1u);
    EXPECT_TRUE(logged(order_log_, "cancel").empty());  // reconciliation sent nothing
}

// An order that fills while the session watches it is recorded final then, from the session's
// own lists and fills: the reconnect after it has nothing to tell of it.
TEST_F(JournalLinkTest, AnOrderThatEndsInTheSessionIsFinalThenAndNotToldAgainAfterAReconnect) {
    DiagLines diag;
    orders::OrderRequest request;
    request.account_id = std::string(kAccount);
    request.symbol = "IBM";
    request.type = orders::OrderType::Market;
    request.quantity = 10;
    auto placed = front_->handle().submit_order(request);
    ASSERT_TRUE(placed) << placed.error().display();
    ASSERT_TRUE(pump_until([&] { return !front_->state.fills.empty(); }, 5s));

    auto journal = journal::Journal::open(journal_path_).value();
    auto final_entry = [&]() -> std::optional<journal::Entry> {
        auto entries = journal->entries(0).value();
        if (entries.size() != 1 || !entries[0].last() || !entries[0].last()->final) return std::nullopt;
        return entries[0];
    };
    ASSERT_TRUE(testing::eventually([&] { return final_entry().has_value(); }, 5s))
        << fmt::format("{}", fmt::join(diag.lines(), "\n"));
    const journal::Entry ended = *final_entry();
    EXPECT_EQ(ended.last()->kind, orders::OutcomeKind::Accepted);
    EXPECT_EQ(ended.last()->reason, "filled 10 @ 150.25");

    control(control_port_, net::HttpMethod::Post, "/drop");
    ASSERT_TRUE(front_->wait_for(LinkPhase::Lost, 5s));
    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 20s));
    const auto after = journal->entries(0).value();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].outcomes.size(), ended.outcomes.size()) << "the reconnect wrote nothing more";
    const auto lines = diag.lines();
    EXPECT_TRUE(std::ranges::none_of(lines, [](const std::string& l) { return l.starts_with("[journal] order "); }))
        << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(logged(order_log_, "place").size(), 1u);
}

// A cancel whose answer was lost, its order cancelled while the link is down: the order is in
// neither the open orders nor the fills after the reconnect, only in the day's completed orders
// (which name no order id); the cancel is settled through the entry that placed the order.
TEST_F(JournalLinkTest, ALostCancelIsSettledFromTheCompletedOrders) {
    DiagLines diag;
    orders::OrderRequest request;
    request.account_id = std::string(kAccount);
    request.symbol = "AAPL";
    request.type = orders::OrderType::Limit;
    request.quantity = 5;
    request.limit_price = 100.0;
    ASSERT_TRUE(front_->handle().submit_order(request));
    auto journal = journal::Journal::open(journal_path_).value();
    std::optional<std::string> order_id;
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto entries = journal->entries(0).value();
            if (entries.size() == 1) order_id = entries[0].order_id();
            return order_id.has_value();
        },
        5s));
    const journal::Entry placed = journal->entries(0).value().at(0);

    control(control_port_, net::HttpMethod::Post, "/drop");
    ASSERT_TRUE(front_->wait_for(LinkPhase::Lost, 5s));
    // The cancel went out as the link dropped: its record has no answer.
    journal::Intent cancel;
    cancel.kind = journal::EntryKind::Cancel;
    cancel.client_ref = "lost-cancel";
    cancel.account_id = std::string(kAccount);
    cancel.broker = "ibkr";
    cancel.summary = "CANCEL order " + *order_id;
    cancel.request_json = "{}";
    cancel.time_ms = placed.intent.time_ms + 1;
    cancel.target_order_id = order_id;
    const std::int64_t cancel_id = journal->record_intents({cancel}).value().at(0);
    const std::string cancelled =
        control(control_port_, net::HttpMethod::Post, "/cancel?orderRef=" + placed.intent.client_ref);
    ASSERT_NE(cancelled.find("\"cancelled\":true"), std::string::npos) << cancelled;

    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 20s));
    auto settled = [&]() -> std::optional<journal::Entry> {
        auto entries = journal->entries(0).value();
        const auto e = std::ranges::find(entries, cancel_id, &journal::Entry::id);
        if (e == entries.end() || !e->last()) return std::nullopt;
        return *e;
    };
    ASSERT_TRUE(testing::eventually([&] { return settled().has_value(); }, 5s))
        << fmt::format("{}", fmt::join(diag.lines(), "\n"));
    const journal::Entry e = *settled();
    EXPECT_EQ(e.last()->kind, orders::OutcomeKind::Accepted);
    EXPECT_EQ(e.last()->reason, "cancelled");
    EXPECT_EQ(e.last()->source, journal::OutcomeSource::Reconciled);
    EXPECT_TRUE(e.last()->final);
    const auto lines = diag.lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) {
        return l.starts_with("[journal] order ") && l.ends_with("CANCEL order " + *order_id + " (outcome was never answered): cancelled");
    })) << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_TRUE(logged(order_log_, "cancel").empty());  // reconciliation sent nothing
}

}  // namespace
}  // namespace corvane::session
