// AppState::apply: account switching, buffering before an account is current, the metrics
// cache, symbol filling, the instrument catalogue, quote merging, and the "[state]" lines.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state.h"

extern char** environ;

namespace corvane {
namespace {

Account account(std::string id) {
    Account a;
    a.id = std::move(id);
    a.currency = "USD";
    return a;
}

Order order(std::string id) {
    Order o;
    o.orderId = std::move(id);
    return o;
}

Position position(std::optional<std::string> instrument_id, std::optional<std::string> symbol = {}) {
    Position p;
    if (instrument_id) p.positionKey = PositionKey{std::move(instrument_id), std::nullopt};
    p.symbol = std::move(symbol);
    return p;
}

Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol,
                      std::optional<std::string> description = {}) {
    Instrument i;
    i.id = std::move(id);
    i.symbol = std::move(symbol);
    i.description = std::move(description);
    return i;
}

AccountMetrics metrics_with_equity(double equity) {
    AccountMetrics m;
    m.equity = equity;
    return m;
}

events::Accounts accounts_event(std::vector<std::string> ids, std::optional<std::string> current) {
    events::Accounts e;
    for (auto& id : ids) e.accounts.push_back(account(id));
    if (current) e.current = account(*current);
    return e;
}

std::vector<std::string> order_ids(const std::vector<Order>& orders) {
    std::vector<std::string> ids;
    for (const auto& o : orders) ids.push_back(o.orderId.value_or("?"));
    return ids;
}

std::vector<std::optional<std::string>> symbols(const std::vector<Position>& positions) {
    std::vector<std::optional<std::string>> out;
    for (const auto& p : positions) out.push_back(p.symbol);
    return out;
}

using Ids = std::vector<std::string>;

// A state with accounts A and B, A current, one order and one position, and metrics.
AppState state_on_a() {
    AppState s;
    s.apply(accounts_event({"A", "B"}, "A"));
    s.apply(events::Orders{"A", {order("a1")}});
    s.apply(events::Positions{"A", {position("1", "S")}});
    s.apply(events::AccountMetrics{"A", metrics_with_equity(100)});
    return s;
}

TEST(AppState, FreshState) {
    AppState s;
    EXPECT_FALSE(s.current_account);
    EXPECT_EQ(s.connection_status, "Disconnected");
    EXPECT_EQ(s.current_account_id(), std::nullopt);
    EXPECT_TRUE(s.is_current_account("anything"));
    EXPECT_TRUE(s.is_current_account(""));
    EXPECT_TRUE(s.accounts.empty() && s.positions.empty() && s.orders.empty());
    EXPECT_TRUE(s.instruments.empty() && s.quotes.empty() && s.metrics_cache.empty());
    EXPECT_FALSE(s.metrics);
}

TEST(AppState, IsCurrentAccount) {
    AppState s;
    s.apply(accounts_event({"A"}, "A"));
    EXPECT_EQ(s.current_account_id(), "A");
    EXPECT_TRUE(s.is_current_account("A"));
    EXPECT_TRUE(s.is_current_account(""));
    EXPECT_FALSE(s.is_current_account("B"));
    EXPECT_FALSE(s.is_current_account("a"));
    EXPECT_FALSE(s.is_current_account("A "));
}

TEST(AppState, BufferedDataOfTheNewCurrentAccountIsAppliedOthersDiscarded) {
    AppState s;
    s.apply(events::Orders{"A", {order("a1")}});
    s.apply(events::Orders{"A", {order("a2"), order("a3")}});  // replaces the first list
    s.apply(events::Orders{"B", {order("b1")}});
    s.apply(events::Positions{"A", {position("42")}});
    s.apply(events::Positions{"B", {position("43")}});
    EXPECT_TRUE(s.orders.empty());
    EXPECT_EQ(s.buffered_orders.at("A").size(), 2u);

    // The catalogue arrives after the positions were buffered: filling uses it at apply time.
    s.apply(events::Instruments{{instrument("42", "AAPL")}});
    s.apply(accounts_event({"A", "B"}, "A"));

    EXPECT_EQ(order_ids(s.orders), (Ids{"a2", "a3"}));
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].symbol, "AAPL");
    EXPECT_TRUE(s.buffered_orders.empty());
    EXPECT_TRUE(s.buffered_positions.empty());

    s.apply(accounts_event({"A", "B"}, "B"));
    EXPECT_TRUE(s.orders.empty()) << "B's buffered orders were discarded";
}

TEST(AppState, AccountsWithoutCurrentDiscardsBuffers) {
    AppState s;
    s.apply(events::Orders{"A", {order("a1")}});
    s.apply(accounts_event({"A"}, std::nullopt));
    EXPECT_FALSE(s.current_account);
    EXPECT_TRUE(s.buffered_orders.empty());
    EXPECT_TRUE(s.orders.empty());
}

TEST(AppState, EventsWithEmptyAccountIdApplyDirectlyWhileNoAccountIsCurrent) {
    AppState s;
    s.apply(events::Instruments{{instrument("7", "X")}});
    s.apply(events::Orders{"", {order("o1")}});
    s.apply(events::Positions{"", {position("7")}});
    EXPECT_EQ(order_ids(s.orders), (Ids{"o1"}));
    EXPECT_EQ(symbols(s.positions), (std::vector<std::optional<std::string>>{"X"}));
    EXPECT_TRUE(s.buffered_orders.empty());
    EXPECT_TRUE(s.buffered_positions.empty());
}

TEST(AppState, MetricsBeforeAnyAccountAreCachedAndShownThenReplacedOnAccounts) {
    AppState s;
    s.apply(events::AccountMetrics{"A", metrics_with_equity(1)});
    s.apply(events::AccountMetrics{"B", metrics_with_equity(2)});
    ASSERT_TRUE(s.metrics);
    EXPECT_EQ(s.metrics->equity, 2.0);  // any account matches while none is current
    EXPECT_EQ(s.metrics_cache.size(), 2u);

    s.apply(accounts_event({"A", "B"}, "A"));
    ASSERT_TRUE(s.metrics);
    EXPECT_EQ(s.metrics->equity, 1.0);
}

TEST(AppState, MetricsWithEmptyAccountIdAreNotCached) {
    AppState s = state_on_a();
    s.apply(events::AccountMetrics{"", metrics_with_equity(5)});
    EXPECT_EQ(s.metrics->equity, 5.0);
    EXPECT_EQ(s.metrics_cache.count(""), 0u);
    EXPECT_EQ(s.metrics_cache.at("A").equity, 100.0);
}

TEST(AppState, MetricsOfAnotherAccountAreCachedForTheSwitch) {
    AppState s = state_on_a();
    s.apply(events::AccountMetrics{"B", metrics_with_equity(7)});
    EXPECT_EQ(s.metrics->equity, 100.0);
    EXPECT_EQ(s.metrics_cache.at("B").equity, 7.0);

    s.apply(events::AccountSwitched{"B"});
    EXPECT_EQ(s.current_account_id(), "B");
    ASSERT_TRUE(s.metrics);
    EXPECT_EQ(s.metrics->equity, 7.0);
    EXPECT_TRUE(s.positions.empty());
    EXPECT_TRUE(s.orders.empty());

    s.apply(events::AccountSwitched{"A"});  // back: cached metrics show at once
    EXPECT_EQ(s.metrics->equity, 100.0);
}

TEST(AppState, SwitchToTheCurrentAccountKeepsListsButReloadsMetricsFromCache) {
    AppState s;
    s.apply(accounts_event({"A"}, "A"));
    s.apply(events::Orders{"A", {order("a1")}});
    s.apply(events::AccountMetrics{"", metrics_with_equity(3)});  // shown, not cached
    s.apply(events::AccountSwitched{"A"});
    EXPECT_EQ(order_ids(s.orders), (Ids{"a1"}));
    EXPECT_FALSE(s.metrics);
}

TEST(AppState, SwitchToUnknownAccountChangesNothing) {
    AppState s = state_on_a();
    const AppState before = s;
    s.apply(events::AccountSwitched{"Z"});
    EXPECT_EQ(s.current_account, before.current_account);
    EXPECT_EQ(s.metrics, before.metrics);
    EXPECT_EQ(s.orders, before.orders);
    EXPECT_EQ(s.positions, before.positions);
}

TEST(AppState, SwitchCopiesTheAccountFromTheList) {
    AppState s;
    events::Accounts e = accounts_event({"A", "B"}, "A");
    e.accounts[1].paperMoney = true;
    s.apply(std::move(e));
    s.apply(events::AccountSwitched{"B"});
    ASSERT_TRUE(s.current_account);
    EXPECT_EQ(s.current_account->paperMoney, true);
}

TEST(AppState, AccountsWithSameCurrentIdRefreshesAccountButKeepsData) {
    AppState s = state_on_a();
    events::Accounts again = accounts_event({"A", "C"}, "A");
    again.current->paperMoney = false;
    s.apply(std::move(again));
    EXPECT_EQ(s.current_account->paperMoney, false);
    ASSERT_EQ(s.accounts.size(), 2u);
    EXPECT_EQ(s.accounts[1].id, "C");
    EXPECT_EQ(order_ids(s.orders), (Ids{"a1"}));
    EXPECT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.metrics->equity, 100.0);
}

TEST(AppState, AccountsWithNewCurrentClearsListsAndTakesCachedMetrics) {
    AppState s = state_on_a();
    s.apply(accounts_event({"A", "B"}, "B"));
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.positions.empty());
    EXPECT_FALSE(s.metrics);

    s.apply(accounts_event({"A", "B"}, "A"));
    ASSERT_TRUE(s.metrics);
    EXPECT_EQ(s.metrics->equity, 100.0);

    s.apply(accounts_event({"A", "B"}, std::nullopt));
    EXPECT_FALSE(s.current_account);
    EXPECT_FALSE(s.metrics);
}

TEST(AppState, OrdersAndPositionsRoutingWhileAnAccountIsCurrent) {
    AppState s = state_on_a();
    s.apply(events::Orders{"B", {order("b1")}});
    EXPECT_EQ(order_ids(s.orders), (Ids{"a1"}));
    EXPECT_TRUE(s.buffered_orders.empty());

    s.apply(events::Orders{"", {order("x1"), order("x2")}});
    EXPECT_EQ(order_ids(s.orders), (Ids{"x1", "x2"}));

    s.apply(events::Orders{"A", {}});
    EXPECT_TRUE(s.orders.empty());

    s.apply(events::Positions{"B", {position("1")}});
    EXPECT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].symbol, "S");
    EXPECT_TRUE(s.buffered_positions.empty());
}

TEST(AppState, SymbolFilling) {
    AppState s;
    s.apply(accounts_event({"A"}, "A"));
    s.apply(events::Instruments{{
        instrument("42", "AAPL"),
        instrument("43", std::nullopt),
        instrument("42", "AAPL2"),  // same id, later: the first one wins
    }});
    s.apply(events::Positions{"A", {
        position("42"),             // filled
        position("42", "KEEP"),     // has a symbol already
        position("43"),             // instrument without symbol: stays absent
        position("99"),             // unknown id
        position(std::nullopt),     // no key
    }});
    EXPECT_EQ(symbols(s.positions), (std::vector<std::optional<std::string>>{
                                        "AAPL", "KEEP", std::nullopt, std::nullopt, std::nullopt}));

    Position no_id;
    no_id.positionKey = PositionKey{std::nullopt, "P"};
    s.apply(events::Positions{"A", {no_id}});
    EXPECT_EQ(s.positions[0].symbol, std::nullopt);
}

TEST(AppState, SymbolFillingFollowsCatalogueReplacements) {
    AppState s;
    s.apply(events::Instruments{{instrument("1", "X"), instrument("2", "Y"), instrument("1", "Z")}});
    // Replacing X by an instrument with another id makes Z the first with id 1.
    s.apply(events::Instruments{{instrument("3", "X")}});
    s.apply(events::Positions{"", {position("1"), position("3")}});
    EXPECT_EQ(symbols(s.positions), (std::vector<std::optional<std::string>>{"Z", "X"}));
}

TEST(AppState, InstrumentsReplaceBySymbolOrAppend) {
    AppState s;
    s.apply(events::Instruments{{
        instrument("1", "A", "first"),
        instrument("2", "B"),
        instrument("3", std::nullopt, "nosym1"),
        instrument("4", "A", "second"),   // replaces A in place
        instrument("5", std::nullopt, "nosym2"),  // both absent: same key
    }});
    ASSERT_EQ(s.instruments.size(), 3u);
    EXPECT_EQ(s.instruments[0].symbol, "A");
    EXPECT_EQ(s.instruments[0].description, "second");
    EXPECT_EQ(s.instruments[0].id, "4");
    EXPECT_EQ(s.instruments[1].symbol, "B");
    EXPECT_EQ(s.instruments[2].symbol, std::nullopt);
    EXPECT_EQ(s.instruments[2].description, "nosym2");

    s.apply(events::Instruments{{instrument("6", "C"), instrument("7", "B", "b2")}});
    ASSERT_EQ(s.instruments.size(), 4u);
    EXPECT_EQ(s.instruments[1].description, "b2");
    EXPECT_EQ(s.instruments[3].symbol, "C");
}

TEST(AppState, CatalogueStaysCorrectAfterDirectEditsOfTheList) {
    AppState s;
    s.apply(events::Instruments{{instrument("1", "A"), instrument("2", "B")}});

    // Someone edits the public list directly: the private lookups must not go stale.
    s.instruments.erase(s.instruments.begin());
    s.apply(events::Instruments{{instrument("3", "B", "new")}});
    ASSERT_EQ(s.instruments.size(), 1u);
    EXPECT_EQ(s.instruments[0].description, "new");

    // Same size, other content: the lookup that finds a stale entry notices it.
    s.instruments[0] = instrument("9", "Q");
    s.apply(events::Instruments{{instrument("10", "B", "b")}});
    ASSERT_EQ(s.instruments.size(), 2u);
    EXPECT_EQ(s.instruments[0].symbol, "Q");
    EXPECT_EQ(s.instruments[1].description, "b");
    s.instruments[1].id = "12";
    s.apply(events::Positions{"", {position("10"), position("12")}});
    EXPECT_EQ(symbols(s.positions), (std::vector<std::optional<std::string>>{std::nullopt, "B"}));

    s.instruments.clear();
    s.apply(events::Positions{"", {position("10")}});
    EXPECT_EQ(s.positions[0].symbol, std::nullopt);

    s.instruments.push_back(instrument("11", "R"));
    s.apply(events::Positions{"", {position("11")}});
    EXPECT_EQ(s.positions[0].symbol, "R");
}

TEST(AppState, CopiedStateKeepsWorkingIndependently) {
    AppState a;
    a.apply(events::Instruments{{instrument("1", "A")}});
    AppState b = a;
    b.apply(events::Instruments{{instrument("2", "A", "b")}});
    a.apply(events::Positions{"", {position("1")}});
    b.apply(events::Positions{"", {position("2")}});
    EXPECT_EQ(a.positions[0].symbol, "A");
    EXPECT_EQ(b.positions[0].symbol, "A");
    EXPECT_EQ(a.instruments[0].id, "1");
    EXPECT_EQ(b.instruments[0].id, "2");
}

TEST(AppState, PriceUpdatesMergePresentFields) {
    AppState s;
    PriceQuote quote;
    quote.symbol = "EURUSD";
    quote.bid = 1.0;
    quote.ask = 1.1;
    quote.time = 100;
    s.apply(events::PriceUpdate{quote});

    PriceQuote trade;
    trade.symbol = "EURUSD";
    trade.last = 1.05;
    trade.time = 200;
    s.apply(events::PriceUpdate{trade});

    const PriceQuote& stored = s.quotes.at("EURUSD");
    EXPECT_EQ(stored.symbol, "EURUSD");
    EXPECT_EQ(stored.bid, 1.0);
    EXPECT_EQ(stored.ask, 1.1);
    EXPECT_EQ(stored.last, 1.05);
    EXPECT_EQ(stored.time, 200);

    PriceQuote empty;
    empty.symbol = "GBPUSD";
    s.apply(events::PriceUpdate{empty});
    EXPECT_EQ(s.quotes.at("GBPUSD"), empty);
    EXPECT_EQ(s.quotes.size(), 2u);
}

TEST(AppState, ShortLocateDestinationsAndTick) {
    AppState s = state_on_a();
    s.apply(events::ShortLocateDestinations{{"X", "Y"}});
    EXPECT_EQ(s.short_locate_destinations, (Ids{"X", "Y"}));
    s.apply(events::ShortLocateDestinations{{}});
    EXPECT_TRUE(s.short_locate_destinations.empty());

    const AppState before = s;
    s.apply(events::Tick{});
    EXPECT_EQ(s.orders, before.orders);
    EXPECT_EQ(s.metrics, before.metrics);
    EXPECT_EQ(s.current_account, before.current_account);
}

// ---- "[state]" debug lines ---------------------------------------------------------------
//
// The switch is read once per process, so the lines are checked in a child: this executable
// re-run with a filter that selects StateDebugChild and the environment under test.

constexpr const char* kChildMarker = "CORVANE_STATE_TEST_CHILD";

TEST(StateDebugChild, ApplyScript) {
    if (std::getenv(kChildMarker) == nullptr) GTEST_SKIP() << "runs only as a child process";
    AppState s;
    s.apply(events::Orders{"A", {order("a1")}});
    s.apply(events::Positions{"A", {position("42"), position("43")}});
    Instrument aapl = instrument("42", "AAPL");
    aapl.additionalFields = std::map<std::string, RawJson>{{"k", RawJson{"[1,\"x\"]"}}};
    s.apply(events::Instruments{{aapl, instrument("43", std::nullopt)}});
    AccountMetrics m;
    m.equity = 2.5;
    m.stockBuyingPower = 10;
    s.apply(events::AccountMetrics{"A", m});
    s.apply(accounts_event({"A", "B"}, "A"));
    s.apply(accounts_event({"A", "B"}, "A"));
    s.apply(events::AccountSwitched{"B"});
    s.apply(events::AccountSwitched{"Z"});
    s.apply(events::AccountMetrics{"A\"1", {}});
    PriceQuote q;
    q.symbol = "AAPL";
    q.bid = 1.0;
    s.apply(events::PriceUpdate{q});
    s.apply(events::ShortLocateDestinations{{"A", "B"}});
    s.apply(events::Tick{});
}

// Runs this test executable as a child with CORVANE_DEBUG set to `debug` (unset when absent)
// and returns the "[state]" lines it wrote to standard error.
std::vector<std::string> child_state_lines(const std::optional<std::string>& debug) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "CORVANE_DEBUG=", 14) != 0) env_strings.emplace_back(*e);
    }
    env_strings.push_back(std::string(kChildMarker) + "=1");
    if (debug) env_strings.push_back("CORVANE_DEBUG=" + *debug);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=StateDebugChild.ApplyScript";
    char* argv[] = {self.data(), filter.data(), nullptr};

    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    EXPECT_EQ(rc, 0);

    std::string output;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (rc == 0) {
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    }

    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[state]", 0) == 0) lines.push_back(line);
    }
    return lines;
}

TEST(StateDebug, LinesWhenEnabled) {
    const std::vector<std::string> expected = {
        R"([state] INSTRUMENT sym=Some("AAPL") additionalFields=Some({"k": [1,"x"]}))",
        R"([state] INSTRUMENT sym=None additionalFields=None)",
        R"([state] ACCOUNT_METRICS accountId="A" current=None matches=true)",
        R"([state] Metrics values: equity=Some(2.5) bp=Some(10.0) openPl=None dayRpl=None)",
        R"([state] ACCOUNTS: old_current=None new_current=Some("A") available=2)",
        "[state] Account changed \xe2\x80\x94 metrics_cached=true",
        R"([state] Applying 2 buffered positions for account A)",
        R"([state] Applying 1 buffered orders for account A)",
        R"([state] ACCOUNTS: old_current=Some("A") new_current=Some("A") available=2)",
        R"([state] ACCOUNT_SWITCHED: old=Some("A") new=B)",
        R"([state] Switched to account B, same=false, metrics_cached=false)",
        R"([state] ACCOUNT_SWITCHED: old=Some("B") new=Z)",
        R"([state] ACCOUNT_SWITCHED: account Z not found in accounts list)",
        R"([state] ACCOUNT_METRICS accountId="A\"1" current=Some("B") matches=false)",
        R"([state] PRICE_UPDATE symbol=AAPL bid=Some(1.0) ask=None last=None)",
        R"([state] SHORT_LOCATE_DESTINATIONS: ["A", "B"])",
    };
    EXPECT_EQ(child_state_lines(std::string("")), expected);
    EXPECT_EQ(child_state_lines(std::string("1")), expected);
}

TEST(StateDebug, NoLinesWhenUnsetOrNotUtf8) {
    EXPECT_TRUE(child_state_lines(std::nullopt).empty());
    EXPECT_TRUE(child_state_lines(std::string("\xff\xfe")).empty());
}

// An order's total (DXtrade's history names only the whole filled quantity) holds what the
// state knows of the order already: only the rest is a new fill, and a total seen again is none.
TEST(AppStateFills, AnOrdersTotalCountsOnlyBeyondWhatIsKnownOfIt) {
    auto fill = [](std::string exec, std::string order, double qty, double price, bool cumulative) {
        Fill f;
        f.execution_id = std::move(exec);
        f.order_id = std::move(order);
        f.quantity = qty;
        f.price = price;
        f.cumulative = cumulative;
        return f;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Fill>> events;
        double quantity;  // of order 5, over every fill
        double value;
    };
    const Case cases[] = {
        {"told in parts, then the total", {{fill("5:50", "5", 50, 10, false)}, {fill("5:100", "5", 100, 10.5, true)}},
         100, 1050},
        {"the total twice", {{fill("5:50", "5", 50, 10, false)}, {fill("5:100", "5", 100, 10.5, true)},
                             {fill("5:100", "5", 100, 10.5, true)}},
         100, 1050},
        {"the stream's part under the total's id, then the total",
         {{fill("5:50", "5", 50, 10, false), fill("5:100", "5", 50, 11, false)}, {fill("5:100", "5", 100, 10.5, true)}},
         100, 1050},
        {"a total, then a larger one", {{fill("5:40", "5", 40, 10, true)}, {fill("5:100", "5", 100, 10.6, true)}}, 100,
         1060},
        {"a total, then a part of it under its id", {{fill("5:100", "5", 100, 10.5, true)},
                                                    {fill("5:100", "5", 50, 11, false)}},
         100, 1050},
        {"a total of another order is its own", {{fill("5:50", "5", 50, 10, false), fill("6:20", "6", 20, 3, true)}},
         50, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        for (const auto& fills : c.events) state.apply(events::Fills{fills});
        double quantity = 0, value = 0;
        for (const Fill& f : state.fills) {
            if (f.order_id != "5") continue;
            quantity += f.quantity;
            value += f.quantity * f.price;
        }
        EXPECT_DOUBLE_EQ(quantity, c.quantity);
        EXPECT_NEAR(value, c.value, 1e-9);
    }
}

}  // namespace
}  // namespace corvane
