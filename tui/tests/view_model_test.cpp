// The view the screen draws, built from an AppState; the up/down marks of the watchlist.

#include <clocale>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "kept_state.h"
#include "text_width.h"
#include "view_model.h"

namespace corvane::tui {
namespace {

Account account(std::string id, std::optional<bool> paper) {
    Account a;
    a.id = std::move(id);
    a.accountCode = "CODE-" + a.id;
    a.paperMoney = paper;
    return a;
}

AppState state_with_account(std::optional<bool> paper) {
    AppState state;
    const Account a = account("1029384", paper);
    state.apply(events::Accounts{{a}, a});
    return state;
}

constexpr Now kNow{100000, 1797339600000};

ViewModel view_of(const AppState& state, const std::vector<std::string>& watchlist = {},
                  const std::unordered_map<std::string, Mark>& marks = {}, bool ended = false, bool connected = true) {
    KeptData data;
    data.state = state;
    for (const auto& s : watchlist) data.watch(s);
    for (const auto& [symbol, mark] : marks) data.marks[symbol] = {mark, kNow.steady_ms - 1000};
    for (const auto& [symbol, quote] : state.quotes) data.quote_seen_ms[symbol] = kNow.steady_ms - 1000;
    data.stream_ended = ended;
    return build_view(data, {"dxtrade", connected, kNow, 5000});
}

TEST(BuildView, HeaderTellsPaperFromLive) {
    const struct {
        const char* name;
        std::optional<bool> paper;
        bool live;
    } cases[] = {{"paper", true, false}, {"live", false, true}, {"unknown counts as live", std::nullopt, true}};
    for (const auto& c : cases) {
        const ViewModel view = view_of(state_with_account(c.paper));
        EXPECT_EQ(view.account, "1029384 (CODE-1029384)") << c.name;
        EXPECT_EQ(view.live, c.live) << c.name;
        EXPECT_EQ(view.broker, "dxtrade");
    }
    const ViewModel none = view_of(AppState{}, {}, {}, true);
    EXPECT_EQ(none.account, "no account");
    EXPECT_TRUE(none.stream_ended);
}

TEST(BuildView, HeaderConnectionState) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::int64_t now = 1797345005000;  // 14:30:05 UTC
    const auto link = [&](events::LinkPhase phase) {
        return std::optional<events::LinkStatus>(events::LinkStatus{phase, "reset", now, 2, now + 3000});
    };
    const struct {
        bool ended, connected;
        std::optional<events::LinkStatus> link;
        std::string_view label;
        bool alarm;
    } cases[] = {{false, true, std::nullopt, "Connected", false},
                 {false, false, std::nullopt, " CONNECTION LOST ", true},
                 {true, false, std::nullopt, " STREAM ENDED ", true},
                 {true, true, std::nullopt, " STREAM ENDED ", true},
                 // With the reconnecting layer, its report wins over the handle's answer.
                 {false, true, link(events::LinkPhase::Connected), "Connected", false},
                 {false, false, link(events::LinkPhase::Lost), " Lost since 14:30:05: reset ", true},
                 {false, false, link(events::LinkPhase::Reconnecting), " Reconnecting (attempt 2, next try in 3 s): reset ", true},
                 {false, false, link(events::LinkPhase::Restored), " Restored ", true},
                 {true, false, link(events::LinkPhase::Connected), " STREAM ENDED ", true}};
    for (const auto& c : cases) {
        AppState state = state_with_account(true);
        if (c.link) state.apply(*c.link);
        const ViewModel view = view_of(state, {}, {}, c.ended, c.connected);
        EXPECT_EQ(connection_label(view, now), c.label) << c.ended << c.connected;
        EXPECT_EQ(connection_alarm(view), c.alarm) << c.label;
        // Whatever went wrong, the lists stay on screen, marked stale.
        EXPECT_EQ(view.stale, c.ended || !c.connected) << c.label;
    }
}

TEST(BuildView, MetricsOnlyWhenPresent) {
    AppState state = state_with_account(true);
    AccountMetrics m;
    m.equity = 101646.856;
    m.availableFunds = 81234.5;
    state.apply(events::AccountMetrics{"1029384", m});
    const ViewModel view = view_of(state);
    const std::vector<std::pair<std::string, std::string>> expected = {{"Equity", "101646.86"},
                                                                       {"Available", "81234.50"}};
    EXPECT_EQ(view.metrics, expected);
    EXPECT_TRUE(view_of(state_with_account(true)).metrics.empty());
}

// A bracket's children sit indented under their parent wherever the list had them; stop and
// trail show in their columns; a change TWS has not confirmed shows as the status.
TEST(BuildView, BracketChildrenTrailsAndPendingChanges) {
    AppState state = state_with_account(true);
    const auto order = [](std::string id, std::string type, std::optional<std::string> parent = std::nullopt) {
        Order o;
        o.orderId = o.orderChainId = std::move(id);
        o.instrument = "AAPL";
        o.side = "SELL";
        o.type = std::move(type);
        o.quantity = 10;
        o.status = "WORKING";
        o.tif = "GTC";
        o.parentId = std::move(parent);
        return o;
    };
    Order take_profit = order("42", "LIMIT", "41");
    take_profit.limitPrice = 200;
    Order stop_loss = order("43", "STOP", "41");
    stop_loss.stopPrice = 180;
    Order entry = order("41", "LIMIT");
    entry.side = "BUY";
    entry.limitPrice = 190;
    entry.pendingChange = true;
    Order trail = order("50", "TRAIL");
    trail.trailPercent = 1.5;
    trail.otherClientId = 2001;  // only that client id of ours can change it
    Order orphan = order("60", "STOP", "59");  // its parent is not listed: a row of its own
    orphan.stopPrice = 170;
    state.apply(events::Orders{"1029384", {take_profit, trail, entry, stop_loss, orphan}});
    const ViewModel view = view_of(state);
    const std::vector<std::vector<std::string>> rows = {
        {"50", "AAPL", "SELL", "TRAIL", "10", "", "", "1.5%", "", "WORKING (client 2001)", "GTC"},
        {"41", "AAPL", "BUY", "LIMIT", "10", "190", "", "", "", "MODIFY PENDING", "GTC"},
        {"\u2514 42", "AAPL", "SELL", "LIMIT", "10", "200", "", "", "", "WORKING", "GTC"},
        {"\u2514 43", "AAPL", "SELL", "STOP", "10", "", "180", "", "", "WORKING", "GTC"},
        {"60", "AAPL", "SELL", "STOP", "10", "", "170", "", "", "WORKING", "GTC"}};
    EXPECT_EQ(view.orders.rows, rows);
    ASSERT_EQ(view.order_rows.size(), 5u);
    EXPECT_EQ(view.order_rows[2].orderId, "42");  // the row stands for the order it shows
    EXPECT_EQ(view.orders.ids[3], "43");
}

TEST(BuildView, TheBrokersPositionPnlIsShownMarkedInPlaceOfTheQuotes) {
    AppState state = state_with_account(true);
    Position broker;
    broker.symbol = "AAPL";
    broker.quantity = 100;
    broker.costBasis = 180;
    broker.unrealizedPnl = 780;
    Position quoted = broker;
    quoted.symbol = "MSFT";
    quoted.unrealizedPnl.reset();
    state.apply(events::Positions{"1029384", {broker, quoted}});
    for (const char* symbol : {"AAPL", "MSFT"}) {
        PriceQuote q;
        q.symbol = symbol;
        q.last = 190;
        state.apply(events::PriceUpdate{q});
    }
    const ViewModel view = view_of(state);
    ASSERT_EQ(view.positions.rows.size(), 2u);
    EXPECT_EQ(view.positions.rows[0].back(), "780.00*");   // the broker's, not (190 - 180) x 100
    EXPECT_EQ(view.positions.rows[1].back(), "1000.00");   // from the quote
}

TEST(BuildView, PositionsOrdersAndWatchlistRows) {
    AppState state = state_with_account(true);
    Instrument aapl;
    aapl.id = "3001";
    aapl.symbol = "AAPL";
    aapl.precision = 3;
    state.apply(events::Instruments{{aapl}});
    Position p;
    p.positionKey = PositionKey{"3001", "77810"};
    p.quantity = -10;
    p.costBasis = 1894.2;
    Position unknown;  // no symbol, no instrument to fill it from
    unknown.quantity = 5;
    state.apply(events::Positions{"1029384", {p, unknown}});
    Order o;
    o.orderChainId = "88003";
    o.orderId = "1";
    o.instrument = "AAPL";
    o.side = "BUY";
    o.type = "LIMIT";
    o.quantity = 2;
    o.limitPrice = 180.25;
    o.status = "WORKING";
    o.tif = "DAY";
    Order bare;
    bare.orderId = "7";
    // DXtrade signs a SELL order's quantities; the pane shows them unsigned beside the side.
    Order sell = o;
    sell.orderChainId = "88004";
    sell.side = "SELL";
    sell.quantity = -4;
    sell.filledQuantity = -1;
    Order filled = o, cancelled = o, final_flag = o;
    filled.orderChainId = "90001";
    filled.status = "FILLED";
    cancelled.orderChainId = "90002";
    cancelled.status = "CANCELED";
    final_flag.orderChainId = "90003";
    final_flag.finalStatus = true;
    // Orders that can no longer fill leave the pane.
    state.apply(events::Orders{"1029384", {filled, o, sell, cancelled, bare, final_flag}});
    PriceQuote q;
    q.symbol = "AAPL";
    q.bid = 189.4;
    q.ask = 189.47;
    q.last = 189.45;
    state.apply(events::PriceUpdate{q});
    state.apply(events::QuoteStatus{"MSFT", events::QuoteFeed::Delayed, "no live permission (10167)"});

    const ViewModel view = view_of(state, {"AAPL", "MSFT"}, {{"AAPL", Mark::Up}});
    // P/L: (189.45 - 1894.20) x -10
    const std::vector<std::vector<std::string>> positions = {{"AAPL", "-10", "1894.20", "189.450", "17047.50"},
                                                             {"?", "5", "", "", ""}};
    EXPECT_EQ(view.positions.rows, positions);
    ASSERT_EQ(view.position_rows.size(), 2u);
    EXPECT_EQ(view.position_rows[0].positionKey->positionCode, "77810");

    const std::vector<std::vector<std::string>> orders = {
        {"88003", "AAPL", "BUY", "LIMIT", "2", "180.25", "", "", "", "WORKING", "DAY"},
        {"88004", "AAPL", "SELL", "LIMIT", "4", "180.25", "", "", "1", "WORKING", "DAY"},
        {"7", "?", "?", "?", "", "", "", "", "", "?", "?"}};
    EXPECT_EQ(view.orders.rows, orders);
    EXPECT_EQ(view.orders.rows[0].size(), view.orders.headers.size());
    ASSERT_EQ(view.order_rows.size(), 3u);
    EXPECT_EQ(view.order_rows[2].orderId, "7");

    ASSERT_EQ(view.watchlist.rows.size(), 2u);
    EXPECT_EQ(view.watchlist.rows[0][0], "AAPL");
    EXPECT_EQ(view.watchlist.rows[0][1], "189.400");
    EXPECT_EQ(view.watchlist.rows[0][2], "189.470");
    EXPECT_EQ(view.watchlist.rows[0][5], "");  // the broker reported nothing about AAPL's data
    EXPECT_EQ(view.watchlist.rows[0][6], "▲");
    // Rows are known by identity: the selection follows them.
    EXPECT_EQ(view.positions.ids, (std::vector<std::string>{"code:77810", "row:1"}));
    EXPECT_EQ(view.orders.ids, (std::vector<std::string>{"88003", "88004", "7"}));
    EXPECT_EQ(view.watchlist.ids, (std::vector<std::string>{"AAPL", "MSFT"}));
    const std::vector<std::string> no_quote = {"MSFT", "", "", "", "", "DELAYED: no live permission (10167)", ""};
    EXPECT_EQ(view.watchlist.rows[1], no_quote);
    EXPECT_EQ(view.watch_marks, (std::vector<Mark>{Mark::Up, Mark::None}));
}

TEST(UnrealizedPnl, FromTheLastPriceTheCostBasisAndTheMultiplier) {
    Instrument option;
    option.multiplier = 100;
    Instrument no_multiplier;
    const struct {
        const char* name;
        std::optional<double> quantity, cost_basis, last;
        const Instrument* instrument;
        std::optional<double> pnl;
    } cases[] = {
        {"long, price up", 100, 182.35, 191.45, nullptr, 910.0},
        {"short, price up", -10, 238.5, 240.0, nullptr, -15.0},
        {"multiplier", 2, 1.5, 2.0, &option, 100.0},
        {"instrument without multiplier", 2, 1.5, 2.0, &no_multiplier, 1.0},
        {"no last price yet", 100, 182.35, std::nullopt, nullptr, std::nullopt},
        {"no cost basis", 100, std::nullopt, 191.45, nullptr, std::nullopt},
        {"no quantity", std::nullopt, 182.35, 191.45, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        Position p;
        p.quantity = c.quantity;
        p.costBasis = c.cost_basis;
        const auto pnl = unrealized_pnl(p, c.last, c.instrument);
        ASSERT_EQ(pnl.has_value(), c.pnl.has_value()) << c.name;
        if (pnl) {
            EXPECT_NEAR(*pnl, *c.pnl, 1e-9) << c.name;
        }
    }
}

TEST(BuildView, AgesFadesStopsAndOtherAccounts) {
    KeptData data;
    data.state = state_with_account(true);
    Order mine, theirs, stop;
    mine.orderId = "1";
    mine.account = "CODE-1029384";  // named by its code
    theirs.orderId = "2";
    theirs.account = "DU222";
    stop.orderId = "3";
    stop.type = "STOP";
    stop.stopPrice = 605;
    Position held, elsewhere;
    held.symbol = "AAPL";
    elsewhere.symbol = "AAPL";
    elsewhere.accountId = "DU222";
    data.apply(events::Orders{"1029384", {mine, theirs, stop}}, kNow);
    data.apply(events::Positions{"1029384", {held, elsewhere}}, kNow);
    for (const char* symbol : {"AAPL", "SPY"}) {
        PriceQuote q;
        q.symbol = symbol;
        q.bid = 1;
        q.ask = 2;
        q.last = 1.5;
        q.time = 1797339600000;
        data.apply(events::PriceUpdate{q}, {kNow.steady_ms - 60000, kNow.wall_ms - 60000});
        q.last = 1.6;  // moved 10 s ago
        data.apply(events::PriceUpdate{q}, {kNow.steady_ms - (symbol[0] == 'A' ? 10000 : 1000), kNow.wall_ms});
    }
    data.flashes["3"] = kNow.steady_ms + 1;
    data.flashes["1"] = kNow.steady_ms;  // over

    const ViewModel view = build_view(data, {"dxtrade", true, kNow, 5000});
    // Another account's orders and positions never show under this one.
    EXPECT_EQ(view.orders.ids, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(view.positions.rows.size(), 1u);
    EXPECT_EQ(view.orders.rows[1][6], "605");  // the Stop column
    EXPECT_EQ(view.orders.flash, (std::vector<bool>{false, true}));
    // An old quote shows its age instead of its time; a move fades after a few seconds.
    ASSERT_EQ(view.watchlist.rows.size(), 2u);
    EXPECT_EQ(view.watchlist.rows[0][4], "10 s old");
    EXPECT_EQ(view.watchlist.rows[0][6], "");
    EXPECT_NE(view.watchlist.rows[1][4], "1 s old");
    EXPECT_EQ(view.watchlist.rows[1][6], "▲");
}

// The screen's path: lists re-derived only when they change, cells formatted for the window.
TEST(UpdateView, ListsFollowChangesCellsFollowTheWindow) {
    KeptData data;
    data.state = state_with_account(true);
    std::vector<Position> held;
    for (const char* symbol : {"AAPL", "MSFT", "SPY", "QQQ"}) {
        Position p;
        p.symbol = symbol;
        p.quantity = 1;
        p.costBasis = 10;
        held.push_back(p);
    }
    data.apply(events::Positions{"1029384", held}, kNow);
    const ViewInput input{"ibkr", true, kNow, 5000};
    const ViewWindows window{{1, 2}, {0, 5}, {3, 10}};
    ViewModel view;

    ListsChanged changed = update_lists(view, data, input);
    EXPECT_TRUE(changed.positions && changed.orders && changed.watchlist);
    format_rows(view, data, input, window);
    EXPECT_EQ(view.positions.size(), 4u);
    EXPECT_EQ(view.positions.first, 1u);
    ASSERT_EQ(view.positions.rows.size(), 2u);  // only rows 1 and 2 are formatted
    EXPECT_EQ(view.positions.row(0), nullptr);
    EXPECT_EQ((*view.positions.row(2))[0], "SPY");
    EXPECT_EQ(view.positions.row(3), nullptr);
    EXPECT_EQ(view.watchlist.rows.size(), 1u);  // a window past the end is cut to the rows there
    EXPECT_EQ(view.watch_marks.size(), 1u);

    // A quote re-derives no list, yet its row shows it.
    PriceQuote q;
    q.symbol = "MSFT";
    q.last = 12;
    data.apply(events::PriceUpdate{q}, kNow);
    changed = update_lists(view, data, input);
    EXPECT_FALSE(changed.positions || changed.orders || changed.watchlist);
    format_rows(view, data, input, window);
    EXPECT_EQ(*view.positions.row(1), (std::vector<std::string>{"MSFT", "1", "10.00", "12.00", "2.00"}));

    // A symbol joining the watchlist appends to it; a new list replaces the rows.
    q.symbol = "IBM";
    data.apply(events::PriceUpdate{q}, kNow);
    changed = update_lists(view, data, input);
    EXPECT_TRUE(changed.watchlist);
    EXPECT_FALSE(changed.positions);
    EXPECT_EQ(view.watchlist.ids, (std::vector<std::string>{"AAPL", "MSFT", "SPY", "QQQ", "IBM"}));
    held.erase(held.begin());
    data.apply(events::Positions{"1029384", held}, kNow);
    changed = update_lists(view, data, input);
    EXPECT_TRUE(changed.positions);
    format_rows(view, data, input, window);
    EXPECT_EQ(view.positions.ids, (std::vector<std::string>{"sym:MSFT|", "sym:SPY|", "sym:QQQ|"}));
    EXPECT_EQ((*view.positions.row(1))[0], "SPY");

    // The same rows for another live data are derived afresh.
    KeptData other = data;
    other.watchlist.clear();
    changed = update_lists(view, other, input);
    EXPECT_TRUE(changed.positions && changed.watchlist);
    EXPECT_TRUE(view.watchlist.ids.empty());
}

TEST(UpdateView, AnAccountSwitchRederivesTheLists) {
    KeptData data;
    Account a = account("A1", true), b = account("B2", true);
    data.apply(events::Accounts{{a, b}, a}, kNow);
    Order mine;
    mine.orderId = "1";
    mine.account = "A1";
    data.apply(events::Orders{"A1", {mine}}, kNow);
    const ViewInput input{"ibkr", true, kNow, 5000};
    ViewModel view;
    update_lists(view, data, input);
    EXPECT_EQ(view.orders.ids, (std::vector<std::string>{"1"}));
    data.apply(events::AccountSwitched{"B2"}, kNow);
    EXPECT_TRUE(update_lists(view, data, input).orders);
    EXPECT_TRUE(view.orders.ids.empty());  // A1's order does not show under B2
    EXPECT_EQ(view.account, "B2 (CODE-B2)");
}

TEST(QuoteMark, FollowsLastElseMidpoint) {
    const auto quote = [](std::optional<double> bid, std::optional<double> ask, std::optional<double> last) {
        PriceQuote q;
        q.bid = bid;
        q.ask = ask;
        q.last = last;
        return q;
    };
    const struct {
        const char* name;
        PriceQuote before, after;
        Mark mark;
    } cases[] = {
        {"last up", quote(1, 2, 10), quote(1, 2, 11), Mark::Up},
        {"last down", quote(1, 2, 10), quote(1, 2, 9), Mark::Down},
        {"last unchanged, bid moved", quote(1, 2, 10), quote(5, 6, 10), Mark::None},
        {"midpoint up", quote(1, 2, {}), quote(2, 3, {}), Mark::Up},
        {"midpoint down", quote(2, 3, {}), quote(1, 2, {}), Mark::Down},
        {"first quote", quote({}, {}, {}), quote(1, 2, 3), Mark::None},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_mark(c.before, c.after), c.mark) << c.name;
}

TEST(KeptData, QuotesMarkAndJoinTheWatchlist) {
    KeptData data;
    data.state = state_with_account(true);
    Position p;
    p.symbol = "MSFT";
    p.quantity = 1;
    data.apply(events::Positions{"1029384", {p}}, kNow);
    EXPECT_EQ(data.watchlist, (std::vector<std::string>{"MSFT"}));

    PriceQuote q;
    q.symbol = "AAPL";
    q.last = 10;
    data.apply(events::PriceUpdate{q}, kNow);
    EXPECT_EQ(data.watchlist, (std::vector<std::string>{"MSFT", "AAPL"}));
    EXPECT_EQ(data.marks.count("AAPL"), 0u);
    q.last = 9;
    data.apply(events::PriceUpdate{q}, kNow);
    EXPECT_EQ(data.marks.at("AAPL").mark, Mark::Down);
    q.last = 9;  // unchanged: the mark stays where the last move put it
    data.apply(events::PriceUpdate{q}, kNow);
    EXPECT_EQ(data.marks.at("AAPL").mark, Mark::Down);
    EXPECT_EQ(data.state.quotes.at("AAPL").last, 9.0);
    EXPECT_FALSE(data.watch("AAPL"));
    EXPECT_EQ(data.watchlist.size(), 2u);
}

TEST(KeptData, EveryOrdersEventReplacesTheListOfItsAccount) {
    const auto order = [](const char* id, const char* status) {
        Order o;
        o.orderId = id;
        o.status = status;
        return o;
    };
    const auto ids_and_statuses = [](const KeptData& d) {
        std::vector<std::string> out;
        for (const Order& o : d.state.orders) out.push_back(*o.orderId + ":" + *o.status);
        return out;
    };
    const struct {
        const char* name;
        bool reconnect;  // the layer lost the link and restored it between the two lists
        std::string account;
        std::vector<std::string> expected;
    } cases[] = {
        {"whole lists replace", false, "1029384", {"2:CANCELLED", "3:PENDING"}},
        {"another account is dropped", false, "OTHER", {"1:WORKING", "2:WORKING"}},
        // What arrives while the link is down is not the account; the fresh session's list is.
        {"the list after a reconnect replaces", true, "1029384", {"2:CANCELLED", "3:PENDING"}},
    };
    for (const auto& c : cases) {
        KeptData data;
        data.state = state_with_account(true);
        data.apply(events::Orders{"1029384", {order("1", "WORKING"), order("2", "WORKING")}}, kNow);
        if (c.reconnect) {
            data.apply(events::LinkStatus{events::LinkPhase::Reconnecting, "lost", 1, 1, std::nullopt}, kNow);
            data.apply(events::Orders{"1029384", {}}, kNow);
            data.apply(events::LinkStatus{events::LinkPhase::Restored, "", 2, 0, std::nullopt}, kNow);
        }
        data.apply(events::Orders{c.account, {order("2", "CANCELLED"), order("3", "PENDING")}}, kNow);
        EXPECT_EQ(ids_and_statuses(data), c.expected) << c.name;
    }
}

TEST(RunEventLoop, AppliesEverythingThenMarksTheStreamEnded) {
    KeptState kept(state_with_account(true));
    MessageLog log;
    std::atomic<bool> stop{false};
    auto [tx, rx] = make_channel<BrokerEvent>();
    for (int i = 1; i <= 5000; ++i) {
        PriceQuote q;
        q.symbol = "AAPL";
        q.last = i;
        tx.send(events::PriceUpdate{q});
    }
    { auto gone = std::move(tx); }
    run_event_loop(std::move(rx), kept, stop, log);
    kept.read([](const KeptData& d) {
        EXPECT_TRUE(d.stream_ended);
        EXPECT_EQ(d.state.quotes.at("AAPL").last, 5000.0);
        EXPECT_EQ(d.marks.at("AAPL").mark, Mark::Up);
    });
    ASSERT_EQ(log.newest(1).size(), 1u);
    EXPECT_NE(log.newest(1)[0].find("the event stream ended"), std::string::npos);
}

TEST(DisplayWidth, CountsColumnsNotBytes) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(display_width("AAPL"), 4);
    EXPECT_EQ(display_width("Äpfel"), 5);
    EXPECT_EQ(display_width("株式会社"), 8);
    EXPECT_EQ(display_width("e\xCC\x81"), 1);  // e + combining acute
    EXPECT_EQ(fit("株式会社", 5), "株式~");  // a wide character never straddles the edge
    EXPECT_EQ(fit("Äpfel", 7), "Äpfel  ");
    EXPECT_EQ(fit("12.5", 6, true), "  12.5");
    EXPECT_EQ(fit("Microsoft", 6), "Micro~");
    EXPECT_EQ(display_width(fit("株式会社ABC", 6)), 6);
}

}  // namespace
}  // namespace corvane::tui
