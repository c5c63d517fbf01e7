// The built corvane-cli against the TWS simulator with broker_type = "ibkr": the four reports
// byte for byte, the connect failures as the user sees them, and probe-history's IBKR run.
// HOME is a temporary folder holding the configuration at its default path.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../../core/tests/ibkr/tws_sim.h"
#include "../../core/tests/support/refusing_port.h"
#include "../../core/tests/support/temp_dir.h"
#include "cli_run.h"
#include "json_doc.h"

namespace {

namespace fs = std::filesystem;
using corvane::testing::TwsSim;
using corvane::testing::tws_scenario;

using Outcome = corvane::testing::CliRun;

using corvane::testing::RefusingPort;
using corvane::testing::JsonDoc;

class IbkrCli : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "home" / ".config" / "corvane");
    }

    void start_sim(const std::string& scenario_json) {
        auto sim = TwsSim::start(scenario_json);
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
    }

    // Writes the configuration at HOME's default path.
    void configure(const std::string& broker_extra, const std::string& account_table = "") {
        std::ofstream(dir_ / "home" / ".config" / "corvane" / "config.toml")
            << "[broker]\n"
               "broker_type = \"ibkr\"\n"
               "base_url = \"https://www.interactivebrokers.com\"\n"
            << broker_extra << "\n"
            << account_table;
    }
    void configure_sim(const std::string& account_table = "") {
        configure(fmt::format("gateway_address = \"{}\"", sim_->address()), account_table);
    }

    Outcome run(const std::string& subcommand, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {CORVANE_CLI_PATH, subcommand});
        return corvane::testing::run_captured(
            dir_, options, {{"HOME", (dir_ / "home").string()}, {"CORVANE_DEBUG", std::nullopt}});
    }

    std::string connected_lines() const {
        return fmt::format(
            "Connecting to TWS / IB Gateway at {0}...\n"
            "[ibkr] connecting to {0} with client_id=2001\n"
            "[ibkr] connected successfully (server_version=193)\n",
            sim_->address());
    }

    corvane::testing::TempDir tmp_{"corvane-ibkr-e2e"};
    const fs::path& dir_ = tmp_.path();
    std::unique_ptr<TwsSim> sim_;
};

std::string two_accounts() {
    return R"({"extends": ")" + tws_scenario("ibkr-two-accounts.json") + R"("})";
}

TEST_F(IbkrCli, Reports) {
    ASSERT_NO_FATAL_FAILURE(start_sim(two_accounts()));
    configure_sim();
    struct Case {
        const char* subcommand;
        const char* out;
    };
    const Case cases[] = {
        {"status",
         "=== Account Status ===\n"
         "Account:  DU111 (DU111)\n"
         "Type:     Paper\n"
         "Currency: USD\n"
         "\n"
         "--- Metrics ---\n"
         "Equity:              99000.25\n"
         "Cash Balance:        50000.00\n"
         "Available Funds:     75000.75\n"
         "Initial Margin:       1000.00\n"
         "\n"
         "Positions: 1\n"
         "Orders:    1\n"},
        {"positions",
         "Symbol          Qty         Cost   Cost Basis\n"
         "----------------------------------------------\n"
         "AAPL          100.0     18235.00       182.35\n"},
        {"orders",
         "Symbol       Side     Type      Qty      Price     Status\n"
         "----------------------------------------------------------\n"
         "NVDA          BUY    LIMIT     10.0     850.00    WORKING\n"},
        {"accounts",
         "=== Accounts ===\n"
         "  DU111 (DU111) - Paper  *\n"
         "  DU222 (DU222) - Paper \n"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.subcommand);
        EXPECT_EQ(r.status, 0) << c.subcommand << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.subcommand;
        EXPECT_EQ(r.err, connected_lines()) << c.subcommand;
    }
}

// --json: one document per report, parsed and checked member by member; standard error and the
// exit status as for the tables.
TEST_F(IbkrCli, JsonReports) {
    ASSERT_NO_FATAL_FAILURE(start_sim(two_accounts()));
    configure_sim();
    auto report = [&](const char* subcommand) {
        const Outcome r = run(subcommand, {"--json"});
        EXPECT_EQ(r.status, 0) << subcommand << "\n" << r.err;
        EXPECT_EQ(r.err, connected_lines()) << subcommand;
        return std::make_unique<JsonDoc>(r.out);
    };

    const auto status = report("status");
    EXPECT_EQ(status->str("/account/id"), "DU111");
    EXPECT_EQ(status->str("/account/accountCode"), "DU111");
    EXPECT_EQ(status->str("/account/type"), "Paper");
    EXPECT_TRUE(status->flag("/account/paperMoney"));
    EXPECT_EQ(status->str("/account/currency"), "USD");
    EXPECT_TRUE(status->null("/account/tradeAssetTypes"));
    // The table's five metrics and the ones it leaves out.
    EXPECT_EQ(status->num("/metrics/equity"), 99000.25);
    EXPECT_EQ(status->num("/metrics/cashWithoutLoan"), 50000.0);
    EXPECT_EQ(status->num("/metrics/availableFunds"), 75000.75);
    EXPECT_EQ(status->num("/metrics/initialMargin"), 1000.0);
    EXPECT_TRUE(status->null("/metrics/openPl"));
    EXPECT_EQ(status->num("/metrics/netLiquidation"), 100000.5);
    EXPECT_EQ(status->num("/metrics/maintenanceMargin"), 900.0);
    EXPECT_EQ(status->num("/metrics/stockBuyingPower"), 300000.0);
    EXPECT_EQ(status->num("/metrics/dayClosedPl"), 5.0);
    EXPECT_EQ(status->count("/positionCount"), 1u);
    EXPECT_EQ(status->count("/orderCount"), 1u);

    const auto positions = report("positions");
    EXPECT_EQ(positions->str("/accountId"), "DU111");
    ASSERT_EQ(positions->size("/positions"), 1u);
    EXPECT_EQ(positions->str("/positions/0/uid"), "DU111-265598");
    EXPECT_EQ(positions->str("/positions/0/accountId"), "DU111");
    EXPECT_EQ(positions->str("/positions/0/positionKey/instrumentId"), "265598");
    EXPECT_EQ(positions->str("/positions/0/positionKey/positionCode"), "AAPL");
    EXPECT_EQ(positions->str("/positions/0/symbol"), "AAPL");
    EXPECT_EQ(positions->num("/positions/0/quantity"), 100.0);
    EXPECT_EQ(positions->num("/positions/0/cost"), 18235.0);
    EXPECT_EQ(positions->num("/positions/0/costBasis"), 182.35);
    EXPECT_TRUE(positions->null("/positions/0/time"));

    const auto orders = report("orders");
    // The state lists the current account's orders only (DU222's order is not among them).
    ASSERT_EQ(orders->size("/orders"), 1u);
    // Placed by client 0, not by this connection: listed as another client's order.
    EXPECT_EQ(orders->str("/orders/0/orderId"), "0:90");
    EXPECT_EQ(orders->str("/orders/0/orderChainId"), "0:90");
    EXPECT_TRUE(orders->flag("/orders/0/foreign"));
    EXPECT_EQ(orders->str("/orders/0/account"), "DU111");
    EXPECT_EQ(orders->str("/orders/0/instrument"), "NVDA");
    EXPECT_EQ(orders->str("/orders/0/side"), "BUY");
    EXPECT_EQ(orders->str("/orders/0/type"), "LIMIT");
    EXPECT_EQ(orders->str("/orders/0/status"), "WORKING");
    EXPECT_EQ(orders->str("/orders/0/tif"), "GTC");
    EXPECT_EQ(orders->num("/orders/0/quantity"), 10.0);
    EXPECT_EQ(orders->num("/orders/0/limitPrice"), 850.0);
    EXPECT_TRUE(orders->null("/orders/0/legs"));

    const auto accounts = report("accounts");
    EXPECT_EQ(accounts->str("/currentAccountId"), "DU111");
    ASSERT_EQ(accounts->size("/accounts"), 2u);
    EXPECT_EQ(accounts->str("/accounts/0/id"), "DU111");
    EXPECT_TRUE(accounts->flag("/accounts/0/current"));
    EXPECT_EQ(accounts->str("/accounts/1/id"), "DU222");
    EXPECT_EQ(accounts->str("/accounts/1/type"), "Paper");
    EXPECT_FALSE(accounts->flag("/accounts/1/current"));

    // A failed connect: the error on standard error, nothing on standard output, status 1.
    RefusingPort closed(0);
    ASSERT_TRUE(closed.bound());
    configure(fmt::format("gateway_address = \"127.0.0.1:{}\"", closed.port()));
    const Outcome failed = run("orders", {"--json"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("Connection failed: IO error: Failed to connect to TWS/Gateway"), std::string::npos)
        << failed.err;
}

// Standard error closed or full: the diagnostic lines are lost, nothing else. A closed
// descriptor 2 must not be taken by the TWS socket (the "[ibkr]" lines would then be written into
// the protocol stream).
TEST_F(IbkrCli, ClosedOrFullStandardError) {
    ASSERT_NO_FATAL_FAILURE(start_sim(two_accounts()));
    configure_sim();
    for (const char* redirect : {"2>&-", "2>/dev/full", "0<&- 2>&-"}) {
        SCOPED_TRACE(redirect);
        const Outcome r = corvane::testing::run_captured(
            dir_, {"sh", "-c", fmt::format("exec \"$0\" accounts {}", redirect), CORVANE_CLI_PATH},
            {{"HOME", (dir_ / "home").string()}, {"CORVANE_DEBUG", std::nullopt}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out,
                  "=== Accounts ===\n"
                  "  DU111 (DU111) - Paper  *\n"
                  "  DU222 (DU222) - Paper \n");
        EXPECT_EQ(r.err, "");
    }
}

// A report or dump that cannot be written is reported and fails the run.
TEST_F(IbkrCli, FullStandardOutput) {
    ASSERT_NO_FATAL_FAILURE(start_sim(two_accounts()));
    configure_sim();
    for (const char* subcommand : {"status", "positions", "orders", "accounts", "probe-history"}) {
        SCOPED_TRACE(subcommand);
        const Outcome r = corvane::testing::run_captured(
            dir_, {"sh", "-c", "exec \"$0\" \"$1\" >/dev/full", CORVANE_CLI_PATH, subcommand},
            {{"HOME", (dir_ / "home").string()}, {"CORVANE_DEBUG", std::nullopt}});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with(connected_lines())) << r.err;
        EXPECT_TRUE(r.err.ends_with("\nFailed to write output: No space left on device\n")) << r.err;
    }
    // A closed standard output is a failed write too, never a report lost with exit 0.
    const Outcome closed = corvane::testing::run_captured(
        dir_, {"sh", "-c", "exec \"$0\" accounts >&-", CORVANE_CLI_PATH},
        {{"HOME", (dir_ / "home").string()}, {"CORVANE_DEBUG", std::nullopt}});
    EXPECT_EQ(closed.status, 1);
    EXPECT_TRUE(closed.err.ends_with("\nFailed to write output: Bad file descriptor\n")) << closed.err;
}

TEST_F(IbkrCli, ConfiguredAccountAndClientId) {
    ASSERT_NO_FATAL_FAILURE(start_sim(two_accounts()));
    configure(fmt::format("gateway_address = \"{}\"\nclient_id = 77", sim_->address()),
              "[account]\nid = \"DU222\"\n");
    const Outcome r = run("status");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "=== Account Status ===\n"
              "Account:  DU222 (DU222)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n"
              "--- Metrics ---\n"
              "Cash Balance:           12.50\n"
              "Available Funds:       222.00\n"
              "Open P&L:               30.00\n"
              "\n"
              "Positions: 2\n"
              "Orders:    1\n");
    EXPECT_NE(r.err.find(fmt::format("[ibkr] connecting to {} with client_id=77\n", sim_->address())),
              std::string::npos)
        << r.err;
}

// EUR and USD ledger rows beside the BASE ones, and a position in EUR on a USD account.
TEST_F(IbkrCli, BaseCurrencyFiguresAndPositionsInOtherCurrencies) {
    ASSERT_NO_FATAL_FAILURE(start_sim(R"({"extends": ")" + tws_scenario("multi-currency.json") + R"("})"));
    configure_sim();
    const Outcome status = run("status");
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out,
              "=== Account Status ===\n"
              "Account:  DU1234567 (DU1234567)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n"
              "--- Metrics ---\n"
              "Equity:             125430.55\n"
              "Cash Balance:        82140.30\n"
              "Available Funds:    114607.99\n"
              "Open P&L:             1973.96\n"
              "Initial Margin:      10822.56\n"
              "\n"
              "Positions: 2\n"
              "Orders:    1\n");
    const Outcome positions = run("positions");
    EXPECT_EQ(positions.status, 0) << positions.err;
    EXPECT_EQ(positions.out,
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "AAPL          100.0     18235.00       182.35\n"
              "SAP            40.0      6968.00       174.20 EUR\n");
}

TEST_F(IbkrCli, NothingListening) {
    RefusingPort closed(0);
    ASSERT_TRUE(closed.bound());
    configure(fmt::format("gateway_address = \"127.0.0.1:{}\"", closed.port()));
    const Outcome r = run("status");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              fmt::format("Connecting to TWS / IB Gateway at 127.0.0.1:{0}...\n"
                          "[ibkr] connecting to 127.0.0.1:{0} with client_id=2001\n"
                          "Connection failed: IO error: Failed to connect to TWS/Gateway at "
                          "127.0.0.1:{0} (client_id=2001): connect to 127.0.0.1:{0} failed: "
                          "Connection refused \u2014 is TWS/Gateway running and accepting API "
                          "connections?\n",
                          closed.port()));
}

TEST_F(IbkrCli, NothingListeningOnTheDefaultAddress) {
    RefusingPort closed(4002);
    if (!closed.bound()) GTEST_SKIP() << "127.0.0.1:4002 is in use on this machine";
    configure("");
    const Outcome r = run("positions");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Connecting to TWS / IB Gateway at 127.0.0.1:4002...\n"
              "[ibkr] connecting to 127.0.0.1:4002 with client_id=2001\n"
              "Connection failed: IO error: Failed to connect to TWS/Gateway at "
              "127.0.0.1:4002 (client_id=2001): connect to 127.0.0.1:4002 failed: Connection "
              "refused \u2014 is TWS/Gateway running and accepting API connections?\n");
}

TEST_F(IbkrCli, LiveAccountNeedsAllowLive) {
    ASSERT_NO_FATAL_FAILURE(start_sim(R"({"extends": ")" + tws_scenario("live.json") + R"("})"));
    configure_sim("[account]\nallow_live = false\n");
    Outcome r = run("status");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, connected_lines() +
                         "Connection failed: live account guard: account U7654321 is not a paper "
                         "account (it is marked live). Set allow_live = true to trade on live "
                         "accounts.\n");

    configure_sim("[account]\nallow_live = true\n");
    r = run("status");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("=== Account Status ===\n"
                                  "Account:  U7654321 (U7654321)\n"
                                  "Type:     Live\n"))
        << r.out;
}

TEST_F(IbkrCli, NoManagedAccounts) {
    ASSERT_NO_FATAL_FAILURE(start_sim(R"({"extends": ")" + tws_scenario("noaccounts.json") + R"("})"));
    configure_sim();
    const Outcome r = run("accounts");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, connected_lines() + "Connection failed: broker error: No managed accounts returned by TWS\n");
}

TEST_F(IbkrCli, ProbeHistoryOnlyListens) {
    ASSERT_NO_FATAL_FAILURE(start_sim(two_accounts()));
    configure_sim();
    const Outcome r = run("probe-history");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No ORDERS events received within 10s after POST.\n");
    EXPECT_TRUE(r.err.starts_with(connected_lines() +
                                  "Orders from WS handshake: 1\n"
                                  "  [handshake] NVDA WORKING chain=0:90\n"))
        << r.err;
    EXPECT_NE(r.err.find("POST sent, listening for WS response...\n"), std::string::npos) << r.err;
    // P&L updates arrive as metrics events; nothing was asked of TWS for the history: the one
    // REQ_EXECUTIONS is the connect's own (today's fills).
    EXPECT_NE(r.err.find("[ws] other event: AccountMetrics\n"), std::string::npos) << r.err;
    EXPECT_EQ(sim_->messages("REQ_EXECUTIONS").size(), 1u);
}

}  // namespace
