// The order commands against the state they are judged on: the prompt's words, the checks'
// refusals by name, the call each plan makes on the handle, the outcome's status and exit code,
// and the prompt's reading of an answer.

#include <cstdio>

#include <gtest/gtest.h>

#include "exit_status.h"
#include "json_doc.h"
#include "order_plan.h"
#include "prompt.h"

namespace {

using namespace corvane;
using cli::CommandOutcome;
using cli::CommandStatus;
using orders::LegOutcome;
using orders::OutcomeKind;

AppState paper_state() {
    AppState s;
    Account paper{.id = "DU123456", .accountCode = "DU123456", .cashType = {}, .tradeAssetTypes = {},
                  .currency = "USD", .paperMoney = true};
    s.accounts = {paper};
    s.current_account = paper;
    Order working;
    working.orderId = "7";
    working.orderChainId = "7";
    working.instrument = "AAPL";
    working.side = "BUY";
    working.type = "LIMIT";
    working.quantity = 10;
    working.limitPrice = 190;
    working.tif = "DAY";
    working.status = "WORKING";
    Order foreign = working;
    foreign.orderId = "0:90";
    foreign.orderChainId = "0:90";
    foreign.foreign = true;
    Order filled = working;
    filled.orderId = "8";
    filled.orderChainId = "8";
    filled.status = "FILLED";
    s.orders = {working, foreign, filled};
    Position held;
    held.symbol = "AAPL";
    held.quantity = 100;
    held.positionKey = PositionKey{.instrumentId = "265598", .positionCode = "AAPL"};
    s.positions = {held};
    Instrument aapl;
    aapl.id = "265598";
    aapl.symbol = "AAPL";
    aapl.priceIncrement = 0.01;
    aapl.quantityIncrement = 1;
    s.instruments = {aapl};
    PriceQuote quote;
    quote.symbol = "AAPL";
    quote.bid = 190.4;
    quote.ask = 190.5;
    s.quotes["AAPL"] = quote;
    return s;
}

BrokerCapabilities caps(ModifyKind modify = ModifyKind::InPlace) {
    BrokerCapabilities c;
    c.order_types = {orders::OrderType::Market, orders::OrderType::Limit, orders::OrderType::Stop,
                     orders::OrderType::StopLimit, orders::OrderType::TrailingStop};
    c.time_in_force = {orders::TimeInForce::Day, orders::TimeInForce::Gtc, orders::TimeInForce::Ioc};
    c.modify = modify;
    c.brackets = true;
    c.tells_order_owner = true;
    return c;
}

orders::OrderRequest limit_buy() {
    orders::OrderRequest r;
    r.symbol = "AAPL";
    r.quantity = 10;
    r.type = orders::OrderType::Limit;
    r.limit_price = 190;
    return r;
}

// A handle that records the one call a plan makes and answers as told.
class RecordingHandle final : public BrokerHandle {
public:
    std::vector<std::string> calls;
    Result<std::string> answer = std::string("ok");

    Result<std::string> place_order(std::string_view, std::string_view, double, std::string_view,
                                    std::optional<double>, std::string_view, std::optional<std::string_view>,
                                    std::optional<std::string_view>, std::optional<double>) override {
        calls.push_back("place_order");
        return answer;
    }
    Result<std::string> cancel_order(std::string_view account, std::string_view id) override {
        calls.push_back(fmt::format("cancel_order {} {}", account, id));
        return answer;
    }
    Result<std::string> close_position(std::string_view, std::string_view) override { return answer; }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view) override { return std::vector<SymbolSuggest>{}; }
    Result<Instrument> get_instrument_info(std::string_view) override { return Instrument{}; }
    Status switch_account(std::string_view) override { return {}; }
    std::string broker_name() const override { return "recording"; }
    Result<orders::OrderOutcome> submit_order(const orders::OrderRequest& r) override {
        calls.push_back("submit_order " + orders::describe(r) + " on " + r.account_id);
        if (!answer) return std::unexpected(answer.error());
        return orders::OrderOutcome{.legs = {LegOutcome{.role = orders::LegRole::Entry, .kind = OutcomeKind::Accepted,
                                                        .order_id = "41", .client_ref = "c1", .reason = ""}}};
    }
    Result<LegOutcome> modify_order(const Order& o, const orders::OrderChanges& c) override {
        calls.push_back(fmt::format("modify_order {} limit {}", o.orderId.value_or("?"), c.limit_price.value_or(0)));
        return LegOutcome{.role = orders::LegRole::Entry, .kind = OutcomeKind::Accepted, .order_id = o.orderId,
                          .client_ref = "", .reason = ""};
    }
    Result<std::string> close_holding(const Position& p, std::optional<double> quantity, std::string_view) override {
        calls.push_back(fmt::format("close_holding {} {}", p.symbol.value_or("?"), quantity.value_or(-1)));
        return answer;
    }
};

struct Fixture {
    AppState state = paper_state();
    Config config;
    cli::CheckContext context(BrokerCapabilities c = caps()) const { return {state, std::move(c), config, {}, true}; }
};

TEST(OrderPlan, PromptsNameTheOrderAndTheAccount) {
    Fixture f;
    EXPECT_EQ(cli::plan_place(limit_buy(), f.context()).question,
              "Place LIMIT BUY 10 AAPL @ 190.00 DAY on DU123456 (PAPER)?");
    EXPECT_EQ(cli::plan_modify("7", {.limit_price = 191, .stop_price = {}, .quantity = 5, .time_in_force = {},
                                     .trail_amount = {}, .trail_percent = {}, .client_ref = {}},
                               f.context())
                  .question,
              "Modify order 7 (LIMIT BUY 10 AAPL @ 190.00 DAY) to limit 191.00, quantity 5 on DU123456 (PAPER)?");
    EXPECT_EQ(cli::plan_cancel(std::string("7"), f.context()).question,
              "Cancel order 7 (LIMIT BUY 10 AAPL @ 190.00 DAY) on DU123456 (PAPER)?");
    EXPECT_EQ(cli::plan_cancel(std::nullopt, f.context()).question,
              "Cancel all working orders of this client (1 listed) on DU123456 (PAPER)?");
    // A broker that does not tell whose an order is (DXtrade): no claim that they are this client's.
    BrokerCapabilities anyones = caps();
    anyones.tells_order_owner = false;
    EXPECT_EQ(cli::plan_cancel(std::nullopt, f.context(anyones)).question,
              "Cancel all working orders (1 listed) on DU123456 (PAPER)?");
    EXPECT_EQ(cli::plan_close("AAPL", 40, f.context()).question,
              "Close 40 of 100 AAPL (MARKET SELL 40 AAPL DAY) on DU123456 (PAPER)?");
}

TEST(OrderPlan, ChecksRefuseByName) {
    Fixture f;
    Fixture live;
    live.state.accounts[0].paperMoney = false;
    live.state.current_account->paperMoney = false;
    Fixture none;
    none.state.current_account.reset();
    auto stop = limit_buy();
    stop.type = orders::OrderType::StopLimit;
    stop.stop_price = 189;
    auto bracket = limit_buy();
    bracket.attached.take_profit = 200;
    auto fok = limit_buy();
    fok.time_in_force = orders::TimeInForce::Fok;
    BrokerCapabilities plain = caps(ModifyKind::None);
    plain.brackets = false;
    plain.order_types = {orders::OrderType::Market, orders::OrderType::Limit};
    const orders::OrderChanges raise{.limit_price = 191, .stop_price = {}, .quantity = {}, .time_in_force = {},
                                     .trail_amount = {}, .trail_percent = {}, .client_ref = {}};

    struct Case {
        const char* what;
        std::optional<std::string> refusal;
        std::optional<std::string> expected;
    };
    auto with = [](auto change) {
        auto r = limit_buy();
        change(r);
        return r;
    };
    const Case cases[] = {
        {"a plain limit buy", cli::plan_place(limit_buy(), f.context()).refusal, std::nullopt},
        // The core's guards, by name.
        {"above the quantity limit", cli::plan_place(with([](auto& r) { r.quantity = 1001; }), f.context()).refusal,
         "quantity: quantity 1001 is above the limit of 1000"},
        {"above the notional limit", cli::plan_place(with([](auto& r) { r.quantity = 600; }), f.context()).refusal,
         "notional: notional 114000.00 is above the limit of 100000"},
        {"a market order's notional from the quote",
         cli::plan_place(with([](auto& r) {
                             r.type = orders::OrderType::Market;
                             r.limit_price.reset();
                             r.quantity = 600;
                         }),
                         f.context())
             .refusal,
         "notional: notional 114300.00 is above the limit of 100000"},
        {"outside the price band", cli::plan_place(with([](auto& r) { r.limit_price = 150; }), f.context()).refusal,
         "price band: limit price 150 is 21.3 % away from the ask 190.5 (band 10 %)"},
        {"off the tick", cli::plan_place(with([](auto& r) { r.limit_price = 190.005; }), f.context()).refusal,
         "price tick: limit price 190.005 is not a multiple of AAPL's tick 0.01"},
        {"an instrument the broker does not list",
         cli::plan_place(with([](auto& r) { r.symbol = "MSFT"; }), f.context()).refusal,
         "instrument: the broker lists no instrument MSFT"},
        {"live account", cli::plan_place(limit_buy(), live.context()).refusal,
         "live account: DU123456 is not a paper account and [account] allow_live is false"},
        {"no account", cli::plan_place(limit_buy(), none.context()).refusal,
         "account: the session names no current account"},
        {"type not offered", cli::plan_place(stop, f.context(plain)).refusal,
         "order check: Unsupported order type: STOP_LIMIT"},
        {"time in force not offered", cli::plan_place(fok, f.context()).refusal,
         "order check: Unsupported time in force: FOK (this broker takes DAY, GTC, IOC)"},
        {"no brackets", cli::plan_place(bracket, f.context(plain)).refusal,
         "order check: Invalid attached orders: this broker takes no attached take-profit or stop-loss"},
        {"modify unknown order", cli::plan_modify("99", raise, f.context()).refusal,
         "order: no working order 99 on DU123456"},
        {"modify foreign order", cli::plan_modify("0:90", raise, f.context()).refusal,
         "order: order 0:90 was placed by another client; only that client can change it"},
        {"modify without the capability", cli::plan_modify("7", raise, f.context(plain)).refusal,
         "order check: this broker does not offer changing a working order"},
        {"cancel finished order", cli::plan_cancel(std::string("8"), f.context()).refusal,
         "order: order 8 is FILLED, no longer working"},
        {"close unknown symbol", cli::plan_close("MSFT", std::nullopt, f.context()).refusal,
         "position: no position in MSFT on DU123456"},
        {"close more than held", cli::plan_close("AAPL", 101, f.context()).refusal,
         "position: cannot close 101 of 100 AAPL"},
        {"close on a live account", cli::plan_close("AAPL", std::nullopt, live.context()).refusal,
         "live account: DU123456 is not a paper account and [account] allow_live is false"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.refusal, c.expected) << c.what;
}

// A guard's question goes before the prompt's; --dry-run tells it.
TEST(OrderPlan, TheGuardsQuestionIsAsked) {
    Fixture f;
    Order selling;
    selling.orderId = "9";
    selling.orderChainId = "9";
    selling.instrument = "AAPL";
    selling.side = "SELL";
    selling.type = "LIMIT";
    selling.quantity = 60;
    selling.limitPrice = 195;
    selling.status = "WORKING";
    f.state.orders.push_back(selling);
    const cli::Plan plan = cli::plan_close("AAPL", std::nullopt, f.context());
    EXPECT_FALSE(plan.refusal) << *plan.refusal;
    ASSERT_TRUE(plan.asks);
    EXPECT_EQ(plan.asks->rfind("working orders: ", 0), 0u) << *plan.asks;
    EXPECT_EQ(plan.question, *plan.asks + ". Close 100 of 100 AAPL (MARKET SELL 100 AAPL DAY) on DU123456 (PAPER)?");
    EXPECT_NE(cli::render_dry_run(plan).find("checks: passed\nasks first: working orders: "), std::string::npos)
        << cli::render_dry_run(plan);
}

// A modify is checked on the order as it would stand after the change, read from its row as
// the back end lists it: a DXtrade sell (its quantity signed) and a trailing stop pass; a row
// whose terms are not known is refused rather than checked as some other order.
TEST(OrderPlan, AModifyIsCheckedOnTheListedOrderChanged) {
    const orders::OrderChanges raise{.limit_price = 191, .stop_price = {}, .quantity = {}, .time_in_force = {},
                                     .trail_amount = {}, .trail_percent = {}, .client_ref = {}};
    const orders::OrderChanges fewer{.limit_price = {}, .stop_price = {}, .quantity = 5, .time_in_force = {},
                                     .trail_amount = {}, .trail_percent = {}, .client_ref = {}};
    struct Case {
        const char* name;
        void (*row)(Order&);
        orders::OrderChanges changes;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"a DXtrade sell, its quantity signed",
         [](Order& o) {
             o.side = "SELL";
             o.quantity = -10;
             o.limitPrice = 191.5;
         },
         raise, std::nullopt},
        {"a trailing stop's quantity",
         [](Order& o) {
             o.type = "TRAIL";
             o.limitPrice.reset();
             o.trailAmount = 1.5;
         },
         fewer, std::nullopt},
        {"a time in force of no word of ours", [](Order& o) { o.tif = "OPG"; }, raise,
         "order: order 7's side, type, time in force or quantity is not known"},
        {"a side of no word of ours", [](Order& o) { o.side = "SSHORT"; }, raise,
         "order: order 7's side, type, time in force or quantity is not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.row(f.state.orders.at(0));
        EXPECT_EQ(cli::plan_modify("7", c.changes, f.context()).refusal, c.refusal);
    }
}

TEST(OrderPlan, EachPlanMakesItsOneCall) {
    Fixture f;
    struct Case {
        cli::Plan plan;
        const char* call;
    };
    const orders::OrderChanges raise{.limit_price = 191, .stop_price = {}, .quantity = {}, .time_in_force = {},
                                     .trail_amount = {}, .trail_percent = {}, .client_ref = {}};
    const Case cases[] = {
        {cli::plan_place(limit_buy(), f.context()), "submit_order LIMIT BUY 10 AAPL @ 190.00 DAY on DU123456"},
        {cli::plan_modify("7", raise, f.context()), "modify_order 7 limit 191"},
        {cli::plan_cancel(std::string("7"), f.context()), "cancel_order DU123456 7"},
        {cli::plan_close("AAPL", 40, f.context()), "close_holding AAPL 40"},
        {cli::plan_close("AAPL", std::nullopt, f.context()), "close_holding AAPL -1"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.plan.refusal) << c.call << ": " << *c.plan.refusal;
        RecordingHandle handle;
        CommandOutcome outcome;
        c.plan.send(handle, outcome);
        EXPECT_EQ(handle.calls, std::vector<std::string>{c.call});
        EXPECT_EQ(cli::status_of(outcome), CommandStatus::Accepted) << c.call;
    }
}

TEST(OrderOutcome, ErrorsAndLegsMapToStatusAndExitCode) {
    auto with_error = [](Error e) {
        CommandOutcome o;
        cli::record_error(o, e);
        return o;
    };
    auto with_legs = [](std::vector<OutcomeKind> kinds) {
        CommandOutcome o;
        for (OutcomeKind k : kinds) o.legs.push_back(LegOutcome{.role = orders::LegRole::Entry, .kind = k,
                                                                .order_id = {}, .client_ref = "", .reason = "r"});
        return o;
    };
    CommandOutcome waited = with_legs({OutcomeKind::Accepted});
    waited.waited = true;
    waited.request = limit_buy();
    CommandOutcome filled = waited;
    filled.filled_quantity = 10;
    struct Case {
        const char* what;
        CommandOutcome outcome;
        CommandStatus status;
        int exit;
    };
    const Case cases[] = {
        {"accepted", with_legs({OutcomeKind::Accepted}), CommandStatus::Accepted, 0},
        {"nothing to cancel", CommandOutcome{}, CommandStatus::Accepted, 0},
        {"refused by a check", with_error(Error::refused("quantity")), CommandStatus::Refused, 3},
        {"live account guard", with_error(Error::live_account_guard("U1", false)), CommandStatus::Refused, 3},
        {"back end argument check", with_error(Error::config("Invalid quantity")), CommandStatus::Refused, 3},
        {"broker rejection", with_error(Error::rejected("margin")), CommandStatus::Rejected, 4},
        {"site's 400",
         with_error(Error::http(http_status_text(400, "https://site.example/api/orders/single", "INVALID_ORDER"))),
         CommandStatus::Rejected, 4},
        {"nothing listening: the site never saw it", with_error(Error::http("Couldn't connect to server")),
         CommandStatus::Failed, 1},
        {"lost answer", with_error(Error::outcome_unknown("dropped")), CommandStatus::Unknown, 5},
        {"not connected", with_error(Error::not_connected("down")), CommandStatus::Failed, 1},
        {"unknown beats rejected", with_legs({OutcomeKind::Rejected, OutcomeKind::Unknown}), CommandStatus::Unknown, 5},
        {"rejected beats accepted", with_legs({OutcomeKind::Accepted, OutcomeKind::Rejected}), CommandStatus::Rejected, 4},
        {"waited, not filled", waited, CommandStatus::NotFilled, 6},
        {"waited, filled", filled, CommandStatus::Filled, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::status_of(c.outcome), c.status) << c.what;
        EXPECT_EQ(cli::exit_status(cli::status_of(c.outcome)), c.exit) << c.what;
    }
}

TEST(OrderOutcome, JsonDocumentNamesStatusOrderAndReason) {
    CommandOutcome o;
    o.command = "buy";
    o.account_id = "DU123456";
    o.request = limit_buy();
    o.legs = {LegOutcome{.role = orders::LegRole::Entry, .kind = OutcomeKind::Rejected, .order_id = "41",
                         .client_ref = "c1", .reason = "rejected: no margin\x1b"}};
    const corvane::testing::JsonDoc doc(cli::render_outcome_json(o));
    EXPECT_EQ(doc.str("/command"), "buy");
    EXPECT_EQ(doc.str("/status"), "rejected");
    EXPECT_EQ(doc.str("/orderId"), "41");
    EXPECT_EQ(doc.str("/reason"), "rejected: no margin\x1b");
    EXPECT_EQ(doc.str("/request/type"), "LIMIT");
    EXPECT_EQ(doc.num("/request/limitPrice"), 190);
    EXPECT_EQ(doc.str("/legs/0/clientRef"), "c1");
    EXPECT_EQ(doc.size("/fills"), 0u);
    // For a person the control character is escaped.
    EXPECT_EQ(cli::render_outcome(o), "rejected order 41: rejected: no margin\\x1b\n");
}

TEST(Prompt, OnlyYesSends) {
    const std::pair<const char*, bool> answers[] = {
        {"y\n", true}, {"YES\n", true}, {"  yes \n", true}, {"Y", true},
        {"\n", false}, {"n\n", false}, {"yess\n", false}, {"", false}, {"sure\n", false},
    };
    for (const auto& [typed, sends] : answers) {
        std::string text(typed);
        std::FILE* in = fmemopen(text.data(), text.size() + (text.empty() ? 1 : 0), "r");
        char* asked = nullptr;
        std::size_t asked_size = 0;
        std::FILE* out = open_memstream(&asked, &asked_size);
        EXPECT_EQ(cli::confirm("Place it?", in, out), sends) << typed;
        std::fclose(in);
        std::fclose(out);
        EXPECT_EQ(std::string(asked, asked_size), "Place it? [y/N] ");
        std::free(asked);
    }
}

}  // namespace
