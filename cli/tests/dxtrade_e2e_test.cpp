// The built corvane-cli against the DXtrade simulator, end to end: credentials migrated from the
// configuration file into the kernel keyring, login, push-channel snapshot, account switch and
// the reports; and the failures a user meets.
//
// Every test runs the binary inside its own user namespace (unshare --user --map-root-user),
// which has its own user and persistent keyrings: one small shell runs all of a test's
// commands, so the migrating run and the later runs share that namespace's keyring, and the
// real keyring of whoever runs the tests is never read or written. HOME is a temporary folder.
// The push channel's and the account switch's real waits apply (about 5 s per connect).

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../core/tests/dxtrade/sim_fixture.h"
#include "../../core/tests/support/temp_dir.h"
#include "cli_run.h"
#include "json_doc.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using corvane::testing::DxTradeSim;

constexpr std::string_view kUser = "e2e-user";
constexpr std::string_view kPassword = "e2e-pass-Zq81";

using corvane::testing::CliRun;
using corvane::testing::JsonDoc;
using corvane::testing::read_file;

// A demo site: three accounts (the current one paper), metrics, two instruments, two
// positions without symbols and one working order, all pushed at once on every connection,
// then a quote every half second (a silent socket would hold each read for its full timeout).
// The login details and the current account vary per test.
std::string scenario(std::string_view login_extra = "", std::string_view current = "5550001",
                     std::string_view atmosphere_override = "") {
    const std::string accounts = R"(
        {"id": 5550001, "accountCode": "DEMO5550001", "paperMoney": true, "currency": "USD",
         "tradeAssetTypes": ["STOCK", "ETF"]},
        {"id": 5550002, "accountCode": "DEMO5550002", "paperMoney": true, "currency": "EUR",
         "tradeAssetTypes": ["FOREX"]},
        {"id": 5550003, "paperMoney": false, "currency": "USD"})";
    const std::string current_account =
        current == "5550003" ? R"({"id": 5550003, "paperMoney": false, "currency": "USD"})"
                             : R"({"id": 5550001, "accountCode": "DEMO5550001", "paperMoney": true,
                                  "currency": "USD", "tradeAssetTypes": ["STOCK", "ETF"]})";
    const std::string connection = fmt::format(R"({{
      "trackingId": "auto",
      "frames": [{{"messages": [
        {{"type": "ACCOUNTS", "accountId": null,
          "body": {{"currentAccount": {}, "availableAccounts": [{}]}}}},
        {{"type": "ACCOUNT_METRICS", "accountId": 5550001, "body": {{"allMetrics": {{
          "equity": 101646.86, "cashWithoutLoan": 62246.86, "availableFunds": 81234.56,
          "openPl": -12.5, "initialMargin": 20412.3}}}}}},
        {{"type": "INSTRUMENTS", "accountId": null, "body": [
          {{"id": 3001, "symbol": "AAPL", "type": "STOCK", "currency": "USD"}},
          {{"id": 3002, "symbol": "MSFT", "type": "STOCK"}}]}},
        {{"type": "POSITIONS", "accountId": 5550001, "body": [
          {{"accountId": "5550001", "positionKey": {{"instrumentId": 3001, "positionCode": "77810"}},
            "quantity": 100, "cost": 18950, "costBasis": 189.5, "time": 1797345000123}},
          {{"accountId": "5550001", "positionKey": {{"positionCode": "77902"}},
            "quantity": -20, "cost": -11806, "costBasis": 590.3}}]}},
        {{"type": "ORDERS", "accountId": 5550001, "body": [
          {{"orderId": "88123", "orderChainId": "88123", "instrument": "MSFT", "type": "LIMIT",
            "side": "BUY", "status": "WORKING",
            "legs": [{{"instrument": "MSFT", "price": 402.5, "quantity": 10}}]}}]}}
      ]}},
      {{"delay": 500, "repeat": -1, "messages": [{{"type": "QUOTE", "accountId": null, "body": [
        {{"symbol": "AAPL", "bid": 191.42, "ask": 191.45, "markPrice": 191.43, "date": 1797345000000}}]}}]}}]
    }})",
                                               current_account, accounts);
    return fmt::format(R"({{
  "login": {{"username": "{}", "password": "{}"{}}},
  "atmosphere": {{"connections": [{}]}}
}})",
                       kUser, kPassword, login_extra,
                       atmosphere_override.empty() ? connection : std::string(atmosphere_override));
}

class DxtradeE2e : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_ / "home";
        fs::create_directories(home_ / ".config" / "corvane");
    }

    void start_site(const std::string& scenario_json) {
        auto sim = DxTradeSim::start(scenario_json);
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        base_url_ = sim_->base_url();
    }

    fs::path config_path() const { return home_ / ".config" / "corvane" / "config.toml"; }

    // The configuration a newcomer writes: address and login in clear, to be migrated.
    void write_config(std::string_view account_section = "") {
        std::ofstream(config_path()) << fmt::format(
            "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"{}\"\nusername = \"{}\"\n"
            "password = \"{}\"\n{}",
            base_url_, kUser, kPassword, account_section);
        // The owner's only, as the README says: a password others can read is warned about.
        fs::permissions(config_path(), fs::perms::owner_read | fs::perms::owner_write);
    }

    // Runs `corvane-cli <command>` for each command, one after the other, in one fresh user
    // namespace with HOME set to the temporary home. A command is split at blanks into its
    // arguments ("orders --json").
    std::vector<CliRun> run_cli(const std::vector<std::string>& commands) {
        static const char* kScript =
            "dir=$1; home=$2; cli=$3; shift 3\n"
            "export HOME=\"$home\"; unset CORVANE_DEBUG\n"
            "i=0\n"
            "for cmd in \"$@\"; do\n"
            "  \"$cli\" $cmd >\"$dir/out$i\" 2>\"$dir/err$i\"; echo $? >\"$dir/status$i\"\n"
            "  i=$((i+1))\n"
            "done\n";
        std::vector<std::string> argv = {"unshare", "--user", "--map-root-user", "sh", "-c", kScript,
                                         "sh", dir_.string(), home_.string(), CORVANE_CLI_PATH};
        argv.insert(argv.end(), commands.begin(), commands.end());
        const CliRun shell = corvane::testing::run_captured(dir_, argv);
        EXPECT_EQ(shell.status, 0) << "namespace shell failed: " << shell.err;
        std::vector<CliRun> runs;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            CliRun r;
            std::string s = read_file(dir_ / fmt::format("status{}", i));
            r.status = s.empty() ? -1 : std::stoi(s);
            r.out = read_file(dir_ / fmt::format("out{}", i));
            r.err = read_file(dir_ / fmt::format("err{}", i));
            runs.push_back(std::move(r));
        }
        return runs;
    }

    std::string connecting() const { return fmt::format("Connecting to {}...\n", base_url_); }

    // The config was rewritten without the secrets, no output shows them, and every login
    // carried the migrated pair.
    void expect_migrated(const std::vector<CliRun>& runs) {
        std::string config = read_file(config_path());
        EXPECT_THAT(config, HasSubstr(base_url_));
        EXPECT_THAT(config, Not(HasSubstr("username")));
        EXPECT_THAT(config, Not(HasSubstr(kPassword)));
        for (const auto& r : runs) {
            EXPECT_THAT(r.out + r.err, Not(HasSubstr(kPassword)));
        }
        int logins = 0;
        for (const auto& line : sim_->records()) {
            if (line.find(R"("path":"/api/auth/login")") == std::string::npos) continue;
            ++logins;
            EXPECT_THAT(line, HasSubstr(fmt::format(R"(\"password\":\"{}\",\"username\":\"{}\")",
                                                    kPassword, kUser)));
        }
        EXPECT_EQ(logins, static_cast<int>(runs.size()));
    }

    corvane::testing::TempDir tmp_{"corvane-dxe2e"};
    const fs::path& dir_ = tmp_.path();
    fs::path home_;
    std::unique_ptr<DxTradeSim> sim_;
    std::string base_url_;
};

TEST_F(DxtradeE2e, StatusThenAccountsFromTheKeyring) {
    start_site(scenario());
    write_config();
    auto runs = run_cli({"status", "accounts"});
    ASSERT_EQ(runs.size(), 2u);

    EXPECT_EQ(runs[0].status, 0) << runs[0].err;
    EXPECT_EQ(runs[0].err, connecting());
    EXPECT_EQ(runs[0].out,
              "=== Account Status ===\n"
              "Account:  5550001 (DEMO5550001)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n"
              "--- Metrics ---\n"
              "Equity:             101646.86\n"
              "Cash Balance:        62246.86\n"
              "Available Funds:     81234.56\n"
              "Open P&L:              -12.50\n"
              "Initial Margin:      20412.30\n"
              "\n"
              "Positions: 2\n"
              "Orders:    1\n");

    EXPECT_EQ(runs[1].status, 0) << runs[1].err;
    EXPECT_EQ(runs[1].err, connecting());
    EXPECT_EQ(runs[1].out,
              "=== Accounts ===\n"
              "  5550001 (DEMO5550001) - Paper STOCK, ETF *\n"
              "  5550002 (DEMO5550002) - Paper FOREX\n"
              "  5550003 (?) - Live \n");
    expect_migrated(runs);
}

TEST_F(DxtradeE2e, PositionsThenOrders) {
    start_site(scenario());
    write_config();
    auto runs = run_cli({"positions", "orders"});
    ASSERT_EQ(runs.size(), 2u);

    EXPECT_EQ(runs[0].status, 0) << runs[0].err;
    EXPECT_EQ(runs[0].err, connecting());
    EXPECT_EQ(runs[0].out,
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "AAPL          100.0     18950.00       189.50\n"
              "77902         -20.0    -11806.00       590.30\n");

    EXPECT_EQ(runs[1].status, 0) << runs[1].err;
    EXPECT_EQ(runs[1].err, connecting());
    EXPECT_EQ(runs[1].out,
              "Symbol       Side     Type      Qty      Price     Status\n"
              "----------------------------------------------------------\n"
              "MSFT          BUY    LIMIT     10.0     402.50    WORKING\n");
    expect_migrated(runs);
}

// --json: the four documents, parsed and checked member by member, including what the tables
// leave out (ids, currencies, every metric, times in ISO 8601 UTC).
TEST_F(DxtradeE2e, JsonReports) {
    start_site(scenario());
    write_config();
    auto runs = run_cli({"status --json", "positions --json", "orders --json", "accounts --json"});
    ASSERT_EQ(runs.size(), 4u);
    for (const CliRun& r : runs) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, connecting());
    }

    const JsonDoc status(runs[0].out);
    EXPECT_EQ(status.str("/account/id"), "5550001");
    EXPECT_EQ(status.str("/account/accountCode"), "DEMO5550001");
    EXPECT_EQ(status.str("/account/type"), "Paper");
    EXPECT_TRUE(status.flag("/account/paperMoney"));
    EXPECT_EQ(status.str("/account/currency"), "USD");
    EXPECT_EQ(status.size("/account/tradeAssetTypes"), 2u);
    EXPECT_EQ(status.str("/account/tradeAssetTypes/1"), "ETF");
    EXPECT_EQ(status.num("/metrics/equity"), 101646.86);
    EXPECT_EQ(status.num("/metrics/cashWithoutLoan"), 62246.86);
    EXPECT_EQ(status.num("/metrics/availableFunds"), 81234.56);
    EXPECT_EQ(status.num("/metrics/openPl"), -12.5);
    EXPECT_EQ(status.num("/metrics/initialMargin"), 20412.3);
    EXPECT_TRUE(status.null("/metrics/netLiquidation"));
    EXPECT_EQ(status.count("/positionCount"), 2u);
    EXPECT_EQ(status.count("/orderCount"), 1u);

    const JsonDoc positions(runs[1].out);
    EXPECT_EQ(positions.str("/accountId"), "5550001");
    ASSERT_EQ(positions.size("/positions"), 2u);
    EXPECT_EQ(positions.str("/positions/0/accountId"), "5550001");
    EXPECT_EQ(positions.str("/positions/0/positionKey/instrumentId"), "3001");
    EXPECT_EQ(positions.str("/positions/0/positionKey/positionCode"), "77810");
    EXPECT_EQ(positions.str("/positions/0/symbol"), "AAPL");
    EXPECT_EQ(positions.num("/positions/0/quantity"), 100.0);
    EXPECT_EQ(positions.num("/positions/0/cost"), 18950.0);
    EXPECT_EQ(positions.num("/positions/0/costBasis"), 189.5);
    EXPECT_EQ(positions.str("/positions/0/time"), "2026-12-15T14:30:00.123Z");
    EXPECT_EQ(positions.str("/positions/0/currency"), "USD");
    // The table shows the position code for the missing symbol; the document keeps both apart.
    EXPECT_TRUE(positions.null("/positions/1/symbol"));
    EXPECT_EQ(positions.str("/positions/1/positionKey/positionCode"), "77902");
    EXPECT_TRUE(positions.null("/positions/1/positionKey/instrumentId"));
    EXPECT_EQ(positions.num("/positions/1/quantity"), -20.0);
    EXPECT_TRUE(positions.null("/positions/1/currency"));

    const JsonDoc orders(runs[2].out);
    ASSERT_EQ(orders.size("/orders"), 1u);
    EXPECT_EQ(orders.str("/orders/0/orderId"), "88123");
    EXPECT_EQ(orders.str("/orders/0/orderChainId"), "88123");
    EXPECT_EQ(orders.str("/orders/0/account"), "5550001");
    EXPECT_EQ(orders.str("/orders/0/instrument"), "MSFT");
    EXPECT_EQ(orders.str("/orders/0/type"), "LIMIT");
    EXPECT_EQ(orders.str("/orders/0/side"), "BUY");
    EXPECT_EQ(orders.str("/orders/0/status"), "WORKING");
    EXPECT_EQ(orders.num("/orders/0/legs/0/price"), 402.5);
    EXPECT_EQ(orders.num("/orders/0/legs/0/quantity"), 10.0);
    EXPECT_TRUE(orders.null("/orders/0/quantity"));

    const JsonDoc accounts(runs[3].out);
    EXPECT_EQ(accounts.str("/currentAccountId"), "5550001");
    ASSERT_EQ(accounts.size("/accounts"), 3u);
    EXPECT_TRUE(accounts.flag("/accounts/0/current"));
    EXPECT_EQ(accounts.str("/accounts/1/currency"), "EUR");
    EXPECT_FALSE(accounts.flag("/accounts/1/current"));
    EXPECT_EQ(accounts.str("/accounts/2/id"), "5550003");
    EXPECT_TRUE(accounts.null("/accounts/2/accountCode"));
    EXPECT_EQ(accounts.str("/accounts/2/type"), "Live");
    EXPECT_FALSE(accounts.flag("/accounts/2/paperMoney"));
    expect_migrated(runs);
}

// Bytes a terminal would obey: C0 controls but the line break, DEL, C1 controls (as UTF-8), or
// anything that is not UTF-8 at all.
void expect_no_control_bytes(const std::string& text, const std::string& what) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        ASSERT_FALSE(byte < 0x20 && byte != '\n') << what << ": byte " << int(byte) << " at " << i << " of " << text;
        ASSERT_NE(byte, 0x7F) << what << " at " << i;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            ASSERT_FALSE(next >= 0x80 && next <= 0x9F) << what << ": C1 control at " << i << " of " << text;
        }
    }
    EXPECT_TRUE(corvane::util::is_valid_utf8(text)) << what;
}

// A hostile site: an order's symbol and an HTTP error body carry an OSC 52 clipboard write, a
// screen clear, a C1 CSI and DEL. The tables, the JSON documents and the error lines show them
// as visible text; no byte of them reaches the terminal as it came.
TEST_F(DxtradeE2e, HostileServerTextsReachTheTerminalEscaped) {
    constexpr std::string_view kHostileJson = R"(X\u001b]52;c;aGk=\u0007\u001b[2J\u009b0m\u007f)";
    std::string site = scenario();
    const std::string plain = R"("instrument": "MSFT", "type": "LIMIT")";
    site.replace(site.find(plain), plain.size(), fmt::format(R"("instrument": "{}", "type": "LIMIT")", kHostileJson));
    start_site(site);
    write_config();
    auto runs = run_cli({"orders", "orders --json"});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].status, 0) << runs[0].err;
    EXPECT_THAT(runs[0].out, HasSubstr("X\\x1b]52;c;aGk=\\x07\\x1b[2J\\u009b0m\\x7f    BUY    LIMIT"));
    EXPECT_EQ(runs[1].status, 0) << runs[1].err;
    EXPECT_EQ(JsonDoc(runs[1].out).str("/orders/0/instrument"), "X\x1b]52;c;aGk=\x07\x1b[2J\xc2\x9b" "0m\x7f");
    EXPECT_THAT(runs[1].out, HasSubstr(R"(X\u001b]52;c;aGk=\u0007\u001b[2J\u009b0m\u007f)"));

    sim_->stop();
    start_site(scenario(fmt::format(R"(, "status": 500, "body": "{}")", kHostileJson)));
    write_config();
    auto failed = run_cli({"status"});
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].status, 1);
    EXPECT_THAT(failed[0].err, HasSubstr("HTTP 500 from " + base_url_ +
                                         "/api/auth/login: X\\x1b]52;c;aGk=\\x07\\x1b[2J\\u009b0m\\x7f\n"));
    for (const CliRun& r : {runs[0], runs[1], failed[0]}) {
        expect_no_control_bytes(r.out, "standard output");
        expect_no_control_bytes(r.err, "standard error");
    }
}

// The failures of a connect, each a single run: the status, the standard error text and the
// fact that nothing reaches standard output.
struct Failure {
    std::string name;
    std::string login_extra = "";
    std::string current = "5550001";
    std::string atmosphere = "";
    bool wrong_password = false;
    bool stop_site = false;
    std::string broker_extra = "";  // more [broker] keys
    std::string expected;  // "{base}" is the site's address; a "*": any text there
};

// A paper account whose ORDERS message (5000 orders, about 1.4 MB) is beyond 1 MiB.
std::string large_orders_connection() {
    std::string orders;
    for (int i = 0; i < 5000; ++i) {
        orders += fmt::format(R"({}{{"orderId": "{}", "orderChainId": "{}", "instrument": "MSFT", "type": "LIMIT",
            "side": "BUY", "status": "WORKING", "quantity": 10, "limitPrice": 402.5, "timeInForce": "GTC",
            "legs": [{{"instrument": "MSFT", "price": 402.5, "quantity": 10, "filledQuantity": 0}}]}})",
                              i ? "," : "", 700000 + i, 700000 + i);
    }
    return fmt::format(R"({{"frames": [
        {{"messages": [{{"type": "ACCOUNTS", "accountId": null, "body": {{
          "currentAccount": {{"id": 5550001, "paperMoney": true}}, "availableAccounts": [{{"id": 5550001, "paperMoney": true}}]}}}}]}},
        {{"delay": 20, "messages": [{{"type": "ORDERS", "accountId": 5550001, "body": [{}]}}]}}]}})",
                       orders);
}

// Keeps test listings (and so CTest's names) short.
void PrintTo(const Failure& failure, std::ostream* os) { *os << failure.name; }

class DxtradeE2eFailure : public DxtradeE2e, public ::testing::WithParamInterface<Failure> {};

TEST_P(DxtradeE2eFailure, ReportsTheErrorAndExitsWithOne) {
    const Failure& f = GetParam();
    start_site(scenario(f.login_extra, f.current, f.atmosphere));
    write_config(f.broker_extra);
    if (f.wrong_password) {
        // A pair the site does not accept.
        std::string text = read_file(config_path());
        text.replace(text.find(kPassword), kPassword.size(), "not-the-password");
        std::ofstream(config_path()) << text;
    }
    if (f.stop_site) sim_->stop();

    auto runs = run_cli({"status"});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, 1);
    EXPECT_EQ(runs[0].out, "");
    std::string expected = f.expected;
    for (auto at = expected.find("{base}"); at != std::string::npos; at = expected.find("{base}"))
        expected.replace(at, 6, base_url_);
    ASSERT_THAT(runs[0].err, StartsWith(connecting()));
    std::string failure = runs[0].err.substr(connecting().size());
    if (expected.ends_with("*"))
        EXPECT_THAT(failure, StartsWith(expected.substr(0, expected.size() - 1)));
    else if (const auto star = expected.find('*'); star != std::string::npos) {
        EXPECT_THAT(failure, StartsWith(expected.substr(0, star)));
        EXPECT_THAT(failure, ::testing::EndsWith(expected.substr(star + 1)));
    } else
        EXPECT_EQ(failure, expected);
    EXPECT_THAT(runs[0].err, Not(HasSubstr(kPassword)));
}

INSTANTIATE_TEST_SUITE_P(
    Connect, DxtradeE2eFailure,
    ::testing::Values(
        Failure{.name = "WrongPassword",
                .wrong_password = true,
                .expected = "Connection failed: HTTP error: HTTP 401 from {base}/api/auth/login: "
                            R"({"errorCode":"AUTHENTICATION_FAILED","description":"Invalid username or password"})"
                            "\n"},
        Failure{.name = "UnsuccessfulLogin",
                .login_extra = R"(, "successful": false)",
                .expected = "Connection failed: login failed: Login failed: {\n"
                            "  \"loginInfoTO\": {\n"
                            "    \"successful\": false,\n"
                            "    \"errorCode\": \"LOGIN_DISABLED\",\n"
                            "    \"message\": \"Login is disabled for this user\"\n"
                            "  }\n"
                            "}\n"},
        Failure{.name = "LiveAccount",
                .current = "5550003",
                .expected = "Connection failed: live account guard: account 5550003 is not a paper "
                            "account (it is marked live). Set allow_live = true to trade on "
                            "live accounts.\n"},
        Failure{.name = "UpgradeRefused",
                .atmosphere = R"({"refuse": {"status": 403, "body": "Forbidden"}})",
                .expected = "Connection failed: WebSocket error: HTTP error: 403*"},
        // Not the live-account guard's "no current account": the channel ended before the accounts.
        Failure{.name = "PushChannelClosedBeforeTheAccounts",
                .atmosphere = R"({"end": "close"})",
                .expected = "Connection failed: WebSocket error: Connection closed normally before "
                            "any ACCOUNTS message\n"},
        // A message over the size limit fails the connect with its cause: no empty account.
        Failure{.name = "PushMessageOverTheLimit",
                .atmosphere = large_orders_connection(),
                .broker_extra = "max_message_mib = 1\n",
                .expected = "Connection failed: WebSocket error: Space limit exceeded: Frame of * bytes exceeds the "
                            "limit of 1048576 bytes after the ACCOUNTS message\n"},
        Failure{.name = "NothingListening",
                .stop_site = true,
                .expected = "Connection failed: HTTP error: *"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

}  // namespace
