// corvane-cli probe-history against the DXtrade simulator: the snapshot's orders, the request
// with its window, and what the push channel delivers in the ten seconds after it.
//
// Each run happens in a fresh user namespace (its own kernel keyring) with a temporary HOME, so
// the configuration's demo login is migrated there and nowhere else. The real windows apply:
// about 3 s of handshake, the 2 s switch wait, then the 10 s listen.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../core/tests/dxtrade/sim_fixture.h"
#include "../../core/tests/support/temp_dir.h"
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using corvane::testing::DxTradeSim;

using corvane::testing::CliRun;

std::string orders_envelope(std::string_view account, int first_id, int count) {
    std::string body;
    for (int i = 0; i < count; ++i) {
        if (i) body += ",";
        body += fmt::format(
            R"({{"orderId": {0}, "orderChainId": {0}, "instrument": "AAPL", "type": "MARKET",
                 "status": "COMPLETED", "quantity": 1, "legs": [{{"instrument": "AAPL", "price": 190.5,
                 "quantity": 1}}]}})",
            first_id + i);
    }
    return fmt::format(R"({{"type": "ORDERS", "accountId": "{}", "body": [{}]}})", account, body);
}

// One demo account with one working order in the snapshot, then a quote every half second (a
// silent socket would hold the handshake's read for its full timeout). After the history request
// the site pushes `pushes` (a JSON array of {delay, messages}). With `close_after_quotes`, the
// push connection is closed a second after that many quotes, about 9 s after the upgrade: a
// few seconds into the listen. `quote_interval_ms` sets how often the quotes come.
std::string scenario(std::string_view pushes, int close_after_quotes = -1, int quote_interval_ms = 500) {
    const std::string end = close_after_quotes < 0 ? R"("hold")" : R"("close")";
    return fmt::format(R"({{
  "login": {{"username": "probe-user", "password": "probe-pass"}},
  "history": {{"pushes": {}}},
  "atmosphere": {{"connections": [{{
    "trackingId": "auto",
    "frames": [{{"messages": [
      {{"type": "ACCOUNTS", "accountId": null, "body": {{
        "currentAccount": {{"id": 7001, "accountCode": "D7001", "paperMoney": true}},
        "availableAccounts": [{{"id": 7001, "accountCode": "D7001", "paperMoney": true}}]}}}},
      {{"type": "ORDERS", "accountId": 7001, "body": [
        {{"orderId": 5, "orderChainId": 55, "instrument": "MSFT", "status": "WORKING"}}]}}]}},
      {{"delay": 500, "repeat": {}, "interval": {}, "messages": [
        {{"type": "QUOTE", "accountId": null, "body": [{{"symbol": "MSFT", "bid": 1.0}}]}}]}}],
    "end": {}, "endDelay": 1000
  }}]}}
}})",
                       pushes, close_after_quotes, quote_interval_ms, end);
}

class ProbeHistoryE2e : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "home" / ".config" / "corvane");
    }

    // Starts the site and runs `corvane-cli probe-history` once, with TZ set when given.
    CliRun probe(const std::string& scenario_json, const std::string& tz = "") {
        auto sim = DxTradeSim::start(scenario_json);
        EXPECT_TRUE(sim) << sim.error();
        if (!sim) return {};
        sim_ = std::move(*sim);
        std::ofstream(dir_ / "home" / ".config" / "corvane" / "config.toml") << fmt::format(
            "[broker]\nbase_url = \"{}\"\nusername = \"probe-user\"\npassword = \"probe-pass\"\n",
            sim_->base_url());
        std::filesystem::permissions(dir_ / "home" / ".config" / "corvane" / "config.toml",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

        std::vector<corvane::testing::EnvChange> env = {
            {"HOME", (dir_ / "home").string()}, {"CORVANE_DEBUG", std::nullopt}};
        if (!tz.empty()) env.emplace_back("TZ", tz);
        return corvane::testing::run_captured(
            dir_, {"unshare", "--user", "--map-root-user", CORVANE_CLI_PATH, "probe-history"}, env);
    }

    std::string snapshot_lines() const {
        return fmt::format(
            "Connecting to {}...\n"
            "Orders from WS handshake: 1\n"
            "  [handshake] MSFT WORKING chain=55\n",
            sim_->base_url());
    }

    corvane::testing::TempDir tmp_{"corvane-probe"};
    const fs::path& dir_ = tmp_.path();
    std::unique_ptr<DxTradeSim> sim_;
};

std::string indented_order(int id) {
    return fmt::format(R"({{
  "account": "7001",
  "orderId": "{0}",
  "orderCode": null,
  "version": null,
  "clientOrderId": null,
  "actionCode": null,
  "legCount": null,
  "type": "MARKET",
  "instrument": "AAPL",
  "status": "COMPLETED",
  "finalStatus": null,
  "side": "BUY",
  "tif": null,
  "legs": [
    {{
      "instrument": "AAPL",
      "positionEffect": null,
      "price": 190.5,
      "legRatio": null,
      "quantity": 1.0,
      "filledQuantity": null,
      "remainingQuantity": null,
      "averagePrice": null
    }}
  ],
  "issueTime": null,
  "transactionTime": null,
  "orderChainId": "{0}",
  "quantity": 1.0,
  "limitPrice": null,
  "averagePrice": null,
  "filledQuantity": null,
  "remainingQuantity": null,
  "timeInForce": null
}}
)",
                       id);
}

TEST_F(ProbeHistoryE2e, DumpsTheOrdersPushedAfterTheRequest) {
    const std::string pushes = fmt::format(
        R"([{{"delay": 200, "messages": [{}]}},
            {{"delay": 400, "messages": [{{"type": "QUOTE", "accountId": null,
              "body": [{{"symbol": "AAPL", "bid": 1.0, "ask": 1.1}}]}}]}},
            {{"delay": 600, "messages": [{}]}}])",
        orders_envelope("7001", 100, 3), orders_envelope("7001", 200, 2));
    const CliRun run = probe(scenario(pushes));

    EXPECT_EQ(run.status, 0) << run.err;
    std::string expected_out = "=== ORDERS event: account=7001 count=3 ===\n";
    for (int id : {100, 101, 102}) expected_out += indented_order(id);
    expected_out += "=== ORDERS event: account=7001 count=2 ===\n";
    for (int id : {200, 201}) expected_out += indented_order(id);
    expected_out += "Total orders received: 5\n";
    EXPECT_EQ(run.out, expected_out);

    EXPECT_THAT(run.err, StartsWith(snapshot_lines()));
    EXPECT_THAT(run.err, HasSubstr("POST sent, listening for WS response...\n"));
    EXPECT_THAT(run.err, HasSubstr("[ws] other event: PriceUpdate\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("[ws] disconnected")));

    // The request reached the site with the window of the POST line.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m,
                                  std::regex(R"(POST /api/orders/historyToOrders from=(\d+) to=(\d+) )")));
    bool requested = false;
    for (const std::string& line : sim_->records()) {
        requested |= line.find(fmt::format("/api/orders/historyToOrders?from={}&to={}", m[1].str(),
                                           m[2].str())) != std::string::npos;
    }
    EXPECT_TRUE(requested);
}

TEST_F(ProbeHistoryE2e, EmptyOrdersEventCountsForNothing) {
    const CliRun run = probe(scenario(R"([{"delay": 200, "messages": [
        {"type": "ORDERS", "accountId": "7001", "body": []}]}])"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "=== ORDERS event: account=7001 count=0 ===\n"
              "No ORDERS events received within 10s after POST.\n");
}

TEST_F(ProbeHistoryE2e, DisconnectWhileListeningEndsTheListenEarly) {
    const CliRun run = probe(scenario("[]", /*close_after_quotes=*/16));

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("POST sent, listening for WS response...\n"));
    EXPECT_THAT(run.err, EndsWith("[ws] disconnected\n"));
    EXPECT_EQ(run.out, "No ORDERS events received within 10s after POST.\n");
}

TEST_F(ProbeHistoryE2e, EndsCleanlyWhileTheStreamThreadIsBusy) {
    // Quotes every few milliseconds keep the stream thread decoding, sending and then closing
    // the connection while the program ends; the end must not pull OpenSSL or other library
    // state out from under it.
    const CliRun run = probe(scenario("[]", -1, /*quote_interval_ms=*/3));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "No ORDERS events received within 10s after POST.\n");
    EXPECT_THAT(run.err, Not(HasSubstr("Sanitizer")));
}

TEST_F(ProbeHistoryE2e, ZoneAheadOfNewYorkJustAfterLocalMidnight) {
    // A fixed-offset zone in which it is now five minutes past midnight; being at least UTC, it
    // is ahead of New York, whose calendar is still on the previous day.
    using namespace std::chrono;
    const long since_midnight_utc =
        duration_cast<minutes>(system_clock::now().time_since_epoch()).count() % (24 * 60);
    const long offset = ((24 * 60 + 5) - since_midnight_utc) % (24 * 60);  // minutes east of UTC
    // POSIX TZ counts hours west of UTC, so east is written negative.
    const std::string tz = fmt::format("<LOC>-{:02}:{:02}", offset / 60, offset % 60);

    const CliRun run = probe(scenario("[]"), tz);
    EXPECT_EQ(run.status, 0) << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        run.err, m,
        std::regex(R"(POST /api/orders/historyToOrders from=(\d+) to=(\d+) \((\d{4}-\d\d-\d\d) 00:00:00 (EST|EDT) -> (\d{4}-\d\d-\d\d) 00:0\d:\d\d(\.\d+)? \+(\d\d:\d\d)\)\n)")))
        << run.err;
    EXPECT_GT(std::stoll(m[1].str()), std::stoll(m[2].str()));  // the window starts after now
    EXPECT_EQ(m[3].str(), m[5].str());  // New York midnight of the local date
    EXPECT_EQ(m[7].str(), fmt::format("{:02}:{:02}", offset / 60, offset % 60));
}

}  // namespace
