// The four reports: a table of states and the exact text each renders.

#include "reports.h"

#include <functional>

#include <gtest/gtest.h>

namespace corvane::cli {
namespace {

using Renderer = std::function<std::string(const AppState&)>;

struct ReportCase {
    const char* name;
    Renderer render;
    AppState state;
    std::string expected;
};

Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper,
                std::optional<std::string> currency = std::nullopt,
                std::optional<std::vector<std::string>> asset_types = std::nullopt) {
    Account a;
    a.id = std::move(id);
    a.accountCode = std::move(code);
    a.paperMoney = paper;
    a.currency = std::move(currency);
    a.tradeAssetTypes = std::move(asset_types);
    return a;
}

Position position(std::optional<std::string> symbol, std::optional<PositionKey> key,
                  std::optional<double> qty, std::optional<double> cost,
                  std::optional<double> basis) {
    Position p;
    p.symbol = std::move(symbol);
    p.positionKey = std::move(key);
    p.quantity = qty;
    p.cost = cost;
    p.costBasis = basis;
    return p;
}

Order order(std::optional<std::string> instrument, std::optional<std::string> side,
            std::optional<std::string> type, std::optional<std::string> status,
            std::optional<std::vector<OrderLeg>> legs) {
    Order o;
    o.instrument = std::move(instrument);
    o.side = std::move(side);
    o.type = std::move(type);
    o.status = std::move(status);
    o.legs = std::move(legs);
    return o;
}

OrderLeg leg(std::optional<double> quantity, std::optional<double> price) {
    OrderLeg l;
    l.quantity = quantity;
    l.price = price;
    return l;
}

std::vector<ReportCase> status_cases() {
    std::vector<ReportCase> cases;
    cases.push_back({"no account, no metrics", render_status, AppState{},
                     "=== Account Status ===\n"
                     "\n"
                     "Positions: 0\n"
                     "Orders:    0\n"});
    {
        AppState s;
        s.current_account = account("ACC-1", "C-77", true, "USD");
        AccountMetrics m;
        m.equity = 12345.678;
        m.cashWithoutLoan = -50.5;
        m.availableFunds = 0.125;  // exact tie: printf rounds to even
        m.openPl = 1e12;           // wider than the column: shifts, never truncated
        m.initialMargin = 2.675;   // just below the tie in binary
        m.maintenanceMargin = 99.0;  // not shown
        s.metrics = m;
        s.positions.resize(2);
        s.orders.resize(1);
        cases.push_back({"paper account with every metric", render_status, s,
                         "=== Account Status ===\n"
                         "Account:  ACC-1 (C-77)\n"
                         "Type:     Paper\n"
                         "Currency: USD\n"
                         "\n"
                         "--- Metrics ---\n"
                         "Equity:              12345.68\n"
                         "Cash Balance:          -50.50\n"
                         "Available Funds:         0.12\n"
                         "Open P&L:        1000000000000.00\n"
                         "Initial Margin:          2.67\n"
                         "\n"
                         "Positions: 2\n"
                         "Orders:    1\n"});
    }
    {
        AppState s;
        s.current_account = account("U1", std::nullopt, std::nullopt);
        AccountMetrics m;
        m.openPl = -0.004;
        s.metrics = m;
        cases.push_back({"flag absent is Live, code absent is ?, only present metrics", render_status, s,
                         "=== Account Status ===\n"
                         "Account:  U1 (?)\n"
                         "Type:     Live\n"
                         "\n"
                         "--- Metrics ---\n"
                         "Open P&L:               -0.00\n"
                         "\n"
                         "Positions: 0\n"
                         "Orders:    0\n"});
    }
    {
        AppState s;
        s.current_account = account("U2", "U2", false);
        s.metrics = AccountMetrics{};
        cases.push_back({"paperMoney false, empty metrics", render_status, s,
                         "=== Account Status ===\n"
                         "Account:  U2 (U2)\n"
                         "Type:     Live\n"
                         "\n"
                         "--- Metrics ---\n"
                         "\n"
                         "Positions: 0\n"
                         "Orders:    0\n"});
    }
    return cases;
}

std::vector<ReportCase> positions_cases() {
    std::vector<ReportCase> cases;
    cases.push_back({"no positions", render_positions, AppState{}, "No open positions.\n"});
    AppState s;
    s.positions = {
        position("AAPL", std::nullopt, 10, 1500.5, 150.05),
        position(std::nullopt, PositionKey{"42", "PC-9"}, -2.25, 0.125, std::nullopt),
        position(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        position(std::nullopt, PositionKey{"7", std::nullopt}, 1, 2, 3),
        position("VERYLONGSYMBOL.X", std::nullopt, 123456789.0, -1, 0),
        // Padded to ten characters: a wide character counts as one, as an accented one does.
        position("\u5B9D\u9E3F\u6E90\u5B87", std::nullopt, 1, 2, 3),
        position("Soci\u00E9t\u00E9", std::nullopt, 1, 2, 3),
    };
    cases.push_back({"rows", render_positions, s,
                     "Symbol          Qty         Cost   Cost Basis\n"
                     "----------------------------------------------\n"
                     "AAPL           10.0      1500.50       150.05\n"
                     "PC-9           -2.2         0.12         0.00\n"
                     "?               0.0         0.00         0.00\n"
                     "?               1.0         2.00         3.00\n"
                     "VERYLONGSYMBOL.X 123456789.0        -1.00         0.00\n"
                     "\u5B9D\u9E3F\u6E90\u5B87            1.0         2.00         3.00\n"
                     "Soci\u00E9t\u00E9         1.0         2.00         3.00\n"});
    // A row in another currency than the account's names it; the others stay as they were.
    AppState mixed;
    mixed.current_account.emplace().currency = "USD";
    mixed.positions = {position("AAPL", std::nullopt, 10, 1500.5, 150.05),
                       position("SAP", std::nullopt, 2, 240, 120), position("IBM", std::nullopt, 1, 2, 2)};
    mixed.positions[0].currency = "USD";
    mixed.positions[1].currency = "EUR";
    cases.push_back({"other currency", render_positions, mixed,
                     "Symbol          Qty         Cost   Cost Basis\n"
                     "----------------------------------------------\n"
                     "AAPL           10.0      1500.50       150.05\n"
                     "SAP             2.0       240.00       120.00 EUR\n"
                     "IBM             1.0         2.00         2.00\n"});
    // A server's symbol and currency holding an OSC 52 clipboard write, a screen clear and a C1
    // CSI come out as visible text.
    AppState hostile;
    hostile.positions = {position("X\x1b]52;c;aGk=\x07\x1b[2J", std::nullopt, 1, 2, 3)};
    hostile.positions[0].currency = "\xc2\x9b" "0m";
    cases.push_back({"hostile symbol escaped", render_positions, hostile,
                     "Symbol          Qty         Cost   Cost Basis\n"
                     "----------------------------------------------\n"
                     "X\\x1b]52;c;aGk=\\x07\\x1b[2J      1.0         2.00         3.00 \\u009b0m\n"});
    return cases;
}

std::vector<ReportCase> orders_cases() {
    std::vector<ReportCase> cases;
    cases.push_back({"no orders", render_orders, AppState{}, "No pending orders.\n"});
    AppState s;
    // Without legs (as IBKR sends every order) the order's own figures show; with legs, the
    // first leg's, whatever the order's own are.
    Order own_figures = order("MSFT", "SELL", "LIMIT", "Submitted", std::nullopt);
    own_figures.quantity = 5;
    own_figures.limitPrice = 9.99;
    Order empty_legs = order("GBPUSD", "BUY", "STOP", "WORKING", std::vector<OrderLeg>{});
    empty_legs.quantity = 3;
    Order leg_wins = order("EURUSD", "BUY", "LIMIT", "WORKING", std::vector<OrderLeg>{leg(2, 1.23456), leg(7, 7)});
    leg_wins.quantity = 99;
    leg_wins.limitPrice = 99;
    s.orders = {
        leg_wins,
        own_figures,
        empty_legs,
        order("USDJPY", "SELL", "LIMIT", "WORKING", std::vector<OrderLeg>{leg(std::nullopt, 150.125)}),
        // DXtrade signs a SELL's quantity; the table shows it unsigned beside the side.
        order("AAPL", "SELL", "MARKET", "WORKING", std::vector<OrderLeg>{leg(-3, 0)}),
        order(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        order("A.VERY.LONG.NAME", "BUY", "STOP_LIMIT", "PARTIALLY_FILLED",
              std::vector<OrderLeg>{leg(0.05, -1)}),
        order("\u4E2D\u56FD", "\u4E70", "\u9650\u4EF7", "\u5DE5\u4F5C", std::nullopt),
    };
    cases.push_back({"rows use the first leg, else the order's own figures", render_orders, s,
                     "Symbol       Side     Type      Qty      Price     Status\n"
                     "----------------------------------------------------------\n"
                     "EURUSD        BUY    LIMIT      2.0       1.23    WORKING\n"
                     "MSFT         SELL    LIMIT      5.0       9.99  Submitted\n"
                     "GBPUSD        BUY     STOP      3.0       0.00    WORKING\n"
                     "USDJPY       SELL    LIMIT      0.0     150.12    WORKING\n"
                     "AAPL         SELL   MARKET      3.0       0.00    WORKING\n"
                     "?               ?        ?      0.0       0.00          ?\n"
                     "A.VERY.LONG.NAME    BUY STOP_LIMIT      0.1      -1.00 PARTIALLY_FILLED\n"
                     "\u4E2D\u56FD              \u4E70       \u9650\u4EF7      0.0       0.00         \u5DE5\u4F5C\n"});
    AppState hostile;
    hostile.orders = {order("EUR\x1b[2J", "\x07", "\x7f", "\xc2\x9b" "1\xff", std::nullopt)};
    cases.push_back({"hostile texts escaped", render_orders, hostile,
                     "Symbol       Side     Type      Qty      Price     Status\n"
                     "----------------------------------------------------------\n"
                     "EUR\\x1b[2J   \\x07     \\x7f      0.0       0.00   \\u009b1\xef\xbf\xbd\n"});
    return cases;
}

std::vector<ReportCase> accounts_cases() {
    std::vector<ReportCase> cases;
    cases.push_back({"empty list", render_accounts, AppState{}, "=== Accounts ===\n"});
    {
        AppState s;
        s.accounts = {
            account("D1", "DEMO1", true),
            account("L2", std::nullopt, std::nullopt, std::nullopt, std::vector<std::string>{"FX", "CFD"}),
            account("d1", "lower", false, std::nullopt, std::vector<std::string>{}),
        };
        s.current_account = s.accounts[0];
        cases.push_back({"current paper account without asset types", render_accounts, s,
                         "=== Accounts ===\n"
                         "  D1 (DEMO1) - Paper  *\n"
                         "  L2 (?) - Live FX, CFD\n"
                         "  d1 (lower) - Live \n"});
    }
    {
        AppState s;
        s.accounts = {account("D1", "DEMO1", true, std::nullopt, std::vector<std::string>{"CFD"})};
        cases.push_back({"no current account, no marker", render_accounts, s,
                         "=== Accounts ===\n"
                         "  D1 (DEMO1) - Paper CFD\n"});
    }
    {
        AppState s;
        s.accounts = {account("D\x1b]0;x\x07", "\r\n", true, std::nullopt, std::vector<std::string>{"\x1b[5m"})};
        s.current_account = s.accounts[0];
        cases.push_back({"hostile account texts escaped", render_accounts, s,
                         "=== Accounts ===\n"
                         "  D\\x1b]0;x\\x07 (\\x0d\\x0a) - Paper \\x1b[5m *\n"});
        cases.push_back({"hostile status texts escaped", render_status, s,
                         "=== Account Status ===\n"
                         "Account:  D\\x1b]0;x\\x07 (\\x0d\\x0a)\n"
                         "Type:     Paper\n"
                         "\nPositions: 0\nOrders:    0\n"});
    }
    return cases;
}

class ReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTest, RendersExactText) {
    const ReportCase& tc = GetParam();
    EXPECT_EQ(tc.render(tc.state), tc.expected);
}

std::string case_name(const ::testing::TestParamInfo<ReportCase>& info) {
    std::string name;
    for (const char c : std::string_view(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Status, ReportTest, ::testing::ValuesIn(status_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Positions, ReportTest, ::testing::ValuesIn(positions_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Orders, ReportTest, ::testing::ValuesIn(orders_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Accounts, ReportTest, ::testing::ValuesIn(accounts_cases()), case_name);

// Fixed-point output must match C's printf digit for digit, ties included.
TEST(ReportNumbers, RoundLikePrintf) {
    for (const double v : {0.125, 0.375, 2.675, 1.005, -2.25, 0.05, 1e15 + 0.5, -0.0, 123.455}) {
        AppState s;
        s.positions = {position("X", std::nullopt, v, v, v)};
        char qty[64], money[64];
        std::snprintf(qty, sizeof qty, "%8.1f", v);
        std::snprintf(money, sizeof money, "%12.2f", v);
        const std::string expected_row = std::string("X          ") + qty + " " + money + " " + money + "\n";
        const std::string text = render_positions(s);
        EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), expected_row) << v;
    }
}

}  // namespace
}  // namespace corvane::cli
