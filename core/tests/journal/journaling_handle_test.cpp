// The journal in front of a back end: each order-changing call is on disk before the back end
// sees it, its outcome after; a journal that cannot be written stops orders when required.

#include "journal/journaling_handle.h"
#include "journal/request_json.h"
#include "orders/live_account_guard.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::journal {
namespace {

using orders::LegOutcome;
using orders::LegRole;
using orders::OrderOutcome;
using orders::OrderRequest;
using orders::OutcomeKind;

// A back end whose sends run a probe first (to look at the journal as the send begins) and then
// answer as told.
class FakeBackEnd final : public BrokerHandle {
public:
    std::function<void()> on_send = [] {};
    Result<OrderOutcome> submit_answer = std::unexpected(Error::broker("unset"));
    Result<std::vector<LegOutcome>> cancel_all_answer = std::vector<LegOutcome>{};
    int sends = 0;
    OrderRequest last_request;
    std::optional<std::int32_t> next_id;

    Result<std::string> place_order(std::string_view, std::string_view, double, std::string_view,
                                    std::optional<double>, std::string_view, std::optional<std::string_view>,
                                    std::optional<std::string_view>, std::optional<double>) override {
        return sent(Result<std::string>("1"));
    }
    Result<std::string> cancel_order(std::string_view, std::string_view) override {
        return sent(Result<std::string>(std::unexpected(Error::rejected("order already filled"))));
    }
    Result<std::string> close_position(std::string_view, std::string_view) override { return sent(Result<std::string>("c1")); }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view) override { return std::vector<SymbolSuggest>{}; }
    Result<Instrument> get_instrument_info(std::string_view) override { return Instrument{}; }
    Status switch_account(std::string_view) override { return {}; }
    std::string broker_name() const override { return "FAKE"; }
    Result<OrderOutcome> submit_order(const OrderRequest& request) override {
        last_request = request;
        return sent(submit_answer);
    }
    Result<std::vector<LegOutcome>> cancel_all(std::string_view) override { return sent(cancel_all_answer); }
    Result<std::string> close_holding(const Position&, std::optional<double>, std::string_view client_ref) override {
        last_ref = std::string(client_ref);
        return sent(Result<std::string>("closing"));
    }
    // Refuses, as the default does, unless told otherwise; a refusal sends nothing.
    Result<LegOutcome> modify_answer = std::unexpected(Error::refused("FAKE does not offer changing a working order"));
    Result<LegOutcome> modify_order(const Order&, const orders::OrderChanges& changes) override {
        last_ref = changes.client_ref;
        return modify_answer ? sent(modify_answer) : modify_answer;
    }
    std::string last_ref;
    std::optional<std::int32_t> next_order_id() const override { return next_id; }

private:
    template <class T>
    T sent(T answer) {
        ++sends;
        on_send();
        return answer;
    }
};

OrderRequest limit_buy() {
    OrderRequest r;
    r.account_id = "DU123";
    r.symbol = "AAPL";
    r.type = orders::OrderType::Limit;
    r.quantity = 100;
    r.limit_price = 190.0;
    return r;
}

class Journaled : public ::testing::Test {
protected:
    testing::TempDir dir{"journaling"};
    std::string path = (dir.path() / "journal.db").string();
    std::shared_ptr<FakeBackEnd> back = std::make_shared<FakeBackEnd>();

    JournalingHandle handle(JournalConfig config) {
        return JournalingHandle(back, Recorder::for_config(config), [] { return std::int64_t{1000}; });
    }
    JournalConfig config() const { return JournalConfig{.path = path, .enabled = true, .required = true}; }
    std::vector<Entry> entries() {
        auto j = Journal::open(path);
        EXPECT_TRUE(j);
        return j ? (*j)->entries(0).value_or(std::vector<Entry>{}) : std::vector<Entry>{};
    }
};

// The reconnecting layer reads the next order id through the session's outermost handle, so that
// a later session never reuses an id: every decorator in front of the back end must pass it on.
TEST_F(Journaled, TheNextOrderIdReachesThroughTheGuardAndTheJournal) {
    back->next_id = 120;
    auto journaled = std::make_shared<JournalingHandle>(
        std::make_shared<orders::PaperOnlyHandle>(back, std::vector<Account>{}), Recorder::for_config(config()),
        [] { return std::int64_t{1000}; });
    EXPECT_EQ(journaled->next_order_id(), std::optional<std::int32_t>(120));
}

TEST_F(Journaled, TheIntentIsOnDiskBeforeTheSendAndABrokenSendLeavesItUnknown) {
    auto h = handle(config());
    std::vector<Entry> seen_at_send;
    // Another connection, as after a crash: what it reads is on disk.
    back->on_send = [&] { seen_at_send = entries(); };
    back->submit_answer = std::unexpected(Error::outcome_unknown("the link dropped after the send"));
    auto answer = h.submit_order(limit_buy());
    ASSERT_FALSE(answer);
    ASSERT_EQ(seen_at_send.size(), 1u);
    EXPECT_TRUE(seen_at_send[0].outcomes.empty());
    EXPECT_EQ(seen_at_send[0].intent.kind, EntryKind::Place);
    EXPECT_EQ(seen_at_send[0].intent.account_id, "DU123");
    EXPECT_EQ(seen_at_send[0].intent.summary, orders::describe(back->last_request));
    // The back end got the reference the journal holds.
    EXPECT_FALSE(back->last_request.client_ref.empty());
    EXPECT_EQ(seen_at_send[0].intent.client_ref, back->last_request.client_ref);
    EXPECT_NE(seen_at_send[0].intent.request_json.find("\"accountId\":\"DU123\""), std::string::npos);
    EXPECT_NE(seen_at_send[0].intent.request_json.find(back->last_request.client_ref), std::string::npos);

    const auto after = entries();
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(after[0].outcomes.size(), 1u);
    EXPECT_EQ(after[0].outcomes[0].kind, OutcomeKind::Unknown);
    EXPECT_TRUE(after[0].unsettled());
}

// An error answer is recorded as the front ends tell it: the site's refusal (an HTTP error: the
// back end makes a request that may have reached the site OutcomeUnknown) is rejected and final,
// so reconciliation does not call it unknown at every connect.
TEST_F(Journaled, AnErrorIsRecordedAsTheOutcomeItIs) {
    struct Case {
        const char* what;
        Error error;
        OutcomeKind kind;
        bool unsettled;
    };
    const Case cases[] = {
        {"the site refused it", Error::http("HTTP 401 from http://127.0.0.1/api/orders/single: Session expired"),
         OutcomeKind::Rejected, false},
        {"the broker's rejection", Error::rejected("not enough margin"), OutcomeKind::Rejected, false},
        {"no answer", Error::outcome_unknown("no answer within 5000 ms"), OutcomeKind::Unknown, true},
        {"a broken reply", Error::json("unexpected end"), OutcomeKind::Unknown, true},
    };
    auto h = handle(config());
    for (const Case& c : cases) {
        back->submit_answer = std::unexpected(c.error);
        EXPECT_FALSE(h.submit_order(limit_buy())) << c.what;
    }
    const auto recorded = entries();
    ASSERT_EQ(recorded.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_EQ(recorded[i].outcomes.size(), 1u);
        EXPECT_EQ(recorded[i].outcomes[0].kind, cases[i].kind);
        EXPECT_EQ(recorded[i].unsettled(), cases[i].unsettled);
    }
}

TEST_F(Journaled, ABracketIsThreeEntriesEachWithItsLegsOutcome) {
    auto h = handle(config());
    OrderRequest r = limit_buy();
    r.client_ref = "mine";
    r.attached = {.take_profit = 200.0, .stop_loss = 180.0};
    back->submit_answer = OrderOutcome{.legs = {
        {.role = LegRole::Entry, .kind = OutcomeKind::Accepted, .order_id = "11", .client_ref = "mine", .reason = ""},
        {.role = LegRole::TakeProfit, .kind = OutcomeKind::Accepted, .order_id = "12", .client_ref = "", .reason = ""},
        {.role = LegRole::StopLoss, .kind = OutcomeKind::Rejected, .order_id = "13", .client_ref = "",
         .reason = "stop price above the market"},
    }};
    ASSERT_TRUE(h.submit_order(r));
    EXPECT_EQ(back->last_request.client_ref, "mine");  // a given reference is kept
    const auto e = entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].intent.client_ref, "mine");
    EXPECT_EQ(e[0].order_id(), "11");
    EXPECT_EQ(e[1].intent.kind, EntryKind::BracketLeg);
    EXPECT_EQ(e[1].intent.parent_id, e[0].id);
    EXPECT_EQ(e[1].order_id(), "12");
    EXPECT_EQ(e[2].intent.parent_id, e[0].id);
    EXPECT_EQ(e[2].last()->kind, OutcomeKind::Rejected);
    EXPECT_EQ(e[2].last()->reason, "stop price above the market");
    // Accepted orders go on working; the rejected leg is done.
    EXPECT_FALSE(e[0].last()->final);
    EXPECT_TRUE(e[2].last()->final);
}

TEST_F(Journaled, EachOrderChangingCallIsRecordedWithItsOutcome) {
    auto h = handle(config());
    back->cancel_all_answer = std::vector<LegOutcome>{
        {.role = LegRole::Entry, .kind = OutcomeKind::Accepted, .order_id = "5", .client_ref = "", .reason = ""},
        {.role = LegRole::Entry, .kind = OutcomeKind::Unknown, .order_id = "6", .client_ref = "", .reason = "no answer"}};
    back->submit_answer = OrderOutcome{.legs = {
        {.role = LegRole::Entry, .kind = OutcomeKind::Accepted, .order_id = "1", .client_ref = "", .reason = ""}}};
    ASSERT_EQ(h.place_order("MSFT", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt),
              "Order 1 submitted");
    ASSERT_FALSE(h.cancel_order("DU123", "77"));
    Position p;
    p.symbol = "AAPL";
    p.accountId = "DU123";
    p.quantity = 10;
    ASSERT_TRUE(h.close_holding(p, 5.0));
    ASSERT_TRUE(h.cancel_all("DU123"));
    ASSERT_FALSE(h.modify_order(Order{}, orders::OrderChanges{.limit_price = 1.0, .stop_price = std::nullopt,
                                                               .quantity = std::nullopt, .time_in_force = std::nullopt,
                                                               .trail_amount = std::nullopt,
                                                               .trail_percent = std::nullopt, .client_ref = {}}));
    const auto e = entries();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].intent.kind, EntryKind::Place);
    EXPECT_EQ(e[0].last()->kind, OutcomeKind::Accepted);
    EXPECT_EQ(e[0].order_id(), "1");
    EXPECT_EQ(e[1].intent.kind, EntryKind::Cancel);
    EXPECT_EQ(e[1].intent.target_order_id, "77");
    EXPECT_EQ(e[1].last()->kind, OutcomeKind::Rejected);
    EXPECT_EQ(e[2].intent.kind, EntryKind::Close);
    EXPECT_EQ(e[2].intent.summary, "CLOSE 5 of AAPL");
    EXPECT_EQ(e[3].intent.kind, EntryKind::CancelAll);
    ASSERT_EQ(e[3].outcomes.size(), 2u);
    EXPECT_EQ(e[3].outcomes[1].order_id, "6");
    EXPECT_EQ(e[4].intent.kind, EntryKind::Modify);
    EXPECT_EQ(e[4].last()->kind, OutcomeKind::Refused);  // the default modify refuses
    // Final: the rejected cancel, the refused modify; open: the accepted order, the accepted
    // close (an order that goes on until it fills), and the cancel-all whose last cancel is unknown.
    const std::vector<bool> final = {e[0].last()->final, e[1].last()->final, e[2].last()->final,
                                     e[3].last()->final, e[4].last()->final};
    EXPECT_EQ(final, (std::vector<bool>{false, true, false, false, true}));
    EXPECT_EQ(back->sends, 4);
}

// The plain place call goes the typed way: its entry has the one request form and the
// reference the back end sent, so reconciliation can find the order; entries an older version
// wrote in its own form still read in the one form.
TEST_F(Journaled, ThePlainPlaceIsRecordedInTheOneFormWithTheReferenceSent) {
    auto h = handle(config());
    back->submit_answer = std::unexpected(Error::outcome_unknown("no answer"));
    ASSERT_FALSE(h.place_order("AAPL", "SELL", 5, "STOP_LIMIT", 101.5, "GTC", "CLOSING", "3001", 100.0));
    const auto e = entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_TRUE(e[0].unsettled());
    const OrderRequest& sent = back->last_request;
    EXPECT_FALSE(sent.client_ref.empty());
    EXPECT_EQ(e[0].intent.client_ref, sent.client_ref);
    EXPECT_EQ(sent.type, orders::OrderType::StopLimit);
    EXPECT_EQ(sent.limit_price, 101.5);
    EXPECT_EQ(sent.stop_price, 100.0);
    EXPECT_EQ(e[0].intent.request_json, request_json(sent));
    EXPECT_EQ(request_document(e[0].intent), e[0].intent.request_json);

    struct Case {
        const char* name;
        std::string stored;
        std::string read;  // what request_document gives
    };
    Intent legacy;
    legacy.kind = EntryKind::Place;
    legacy.client_ref = "cv-1";
    OrderRequest expected;
    expected.symbol = "AAPL";
    expected.side = orders::Side::Sell;
    expected.type = orders::OrderType::StopLimit;
    expected.time_in_force = orders::TimeInForce::Gtc;
    expected.quantity = 5;
    expected.limit_price = 101.5;
    expected.stop_price = 100.0;
    expected.position_effect = "CLOSING";
    expected.instrument_id = "3001";
    expected.client_ref = "cv-1";
    const std::string old_form =
        R"({"symbol":"AAPL","side":"SELL","quantity":5,"type":"STOP_LIMIT","price":101.5,"time_in_force":"GTC",)"
        R"("position_effect":"CLOSING","instrument_id":"3001","stop_price":100})";
    const Case cases[] = {
        {"the old place form", old_form, request_json(expected)},
        {"not JSON, kept as stored", "{broken", "{broken"},
        {"an old form with an unknown type, kept as stored",
         R"({"symbol":"AAPL","side":"BUY","quantity":1,"type":"ICEBERG","price":null,"time_in_force":"DAY"})",
         R"({"symbol":"AAPL","side":"BUY","quantity":1,"type":"ICEBERG","price":null,"time_in_force":"DAY"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        legacy.request_json = c.stored;
        EXPECT_EQ(request_document(legacy), c.read);
    }
}

// A close and a modify hand the back end their entry's reference: the closing order and a
// cancel-then-replace's new order carry it, so that reconciliation finds them.
TEST_F(Journaled, ACloseAndAModifyCarryTheirEntrysReference) {
    auto h = handle(config());
    Position p;
    p.symbol = "AAPL";
    p.accountId = "DU123";
    p.quantity = 10;
    ASSERT_TRUE(h.close_holding(p, std::nullopt));
    const std::string close_ref = back->last_ref;
    Order o;
    o.orderId = "5";
    orders::OrderChanges c;
    c.limit_price = 191.0;
    back->modify_answer = LegOutcome{.role = LegRole::Entry, .kind = OutcomeKind::Unknown, .order_id = std::nullopt,
                                     .client_ref = "", .reason = "no answer"};
    ASSERT_TRUE(h.modify_order(o, c));
    const std::string modify_ref = back->last_ref;
    const auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_FALSE(close_ref.empty());
    EXPECT_EQ(e[0].intent.client_ref, close_ref);
    EXPECT_FALSE(e[0].last()->final) << "the closing order goes on until it fills";
    EXPECT_FALSE(modify_ref.empty());
    EXPECT_EQ(e[1].intent.client_ref, modify_ref);
    EXPECT_TRUE(e[1].unsettled());
}

TEST_F(Journaled, AJournalThatCannotBeOpenedStopsOrdersOnlyWhenRequired) {
    std::filesystem::create_directories(path);  // a folder where the file should be
    {
        auto h = handle(config());
        auto answer = h.submit_order(limit_buy());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), ErrorKind::Refused);
        EXPECT_NE(answer.error().display().find("journal"), std::string::npos) << answer.error().display();
        EXPECT_FALSE(h.place_order("MSFT", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt));
        EXPECT_EQ(back->sends, 0);
    }
    JournalConfig lenient = config();
    lenient.required = false;
    auto h = handle(lenient);
    back->submit_answer = OrderOutcome{};
    EXPECT_TRUE(h.submit_order(limit_buy()));
    EXPECT_EQ(back->sends, 1);
    JournalConfig off = config();
    off.enabled = false;
    auto h2 = handle(off);
    EXPECT_TRUE(h2.submit_order(limit_buy()));
    EXPECT_EQ(back->sends, 2);
}

}  // namespace
}  // namespace corvane::journal
