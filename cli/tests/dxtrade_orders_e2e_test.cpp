// The order commands and watch of the built corvane-cli against the DXtrade simulator, read back
// from the site's order log: exactly the order asked for, once; nothing for a dry run or a
// script without --yes (a "y" on a pipe is no answer); cancel and close; the site's rejection
// and a lost answer told by the exit status; watch's JSON Lines across a site restart.
//
// As in dxtrade_e2e_test.cpp, every run is inside a user namespace of its own
// (unshare --user --map-root-user) so that the credentials go to that namespace's keyring.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "../../core/tests/support/sim_process.h"
#include "../../core/tests/support/temp_dir.h"
#include "cli_process.h"
#include "cli_run.h"
#include "json_doc.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::CliRun;
using corvane::testing::JsonDoc;
using corvane::testing::read_file;
using corvane::testing::SimProcess;

constexpr int kAccount = 1029384;

// One paper account holding 100 AAPL (position 77810), a working MSFT order 88123, quotes;
// `responses` shapes the order answers.
std::string scenario(std::string_view responses = "{}") {
    return fmt::format(R"({{
  "login": {{"username": "user", "password": "pw-Zq81", "csrfToken": "tok-1"}},
  "market": {{"quoteRate": 4, "pushDelayMs": 10, "walk": false}},
  "responses": {1},
  "atmosphere": {{"connections": [{{"trackingId": "auto", "frames": [{{"delay": 20, "messages": [
    {{"type": "ACCOUNTS", "accountId": null, "body": {{"currentAccount": {{"id": {0}, "paperMoney": true}},
      "availableAccounts": [{{"id": {0}, "paperMoney": true}}]}}}},
    {{"type": "INSTRUMENTS", "accountId": {0}, "body": [{{"id": 3001, "symbol": "AAPL", "priceIncrement": 0.01}},
                                                      {{"id": 3002, "symbol": "MSFT", "priceIncrement": 0.01}}]}},
    {{"type": "POSITIONS", "accountId": {0}, "body": [{{"accountId": "{0}", "positionKey": {{"instrumentId": 3001,
      "positionCode": "77810"}}, "quantity": 100, "costBasis": 189.5}}]}},
    {{"type": "ORDERS", "accountId": {0}, "body": [{{"orderId": 88123, "orderChainId": 88123, "type": "LIMIT",
      "side": "BUY", "status": "WORKING", "quantity": 10, "limitPrice": 402.5, "tif": "GTC",
      "legs": [{{"instrument": "MSFT", "price": 402.5, "quantity": 10}}]}}]}},
    {{"type": "QUOTE", "accountId": null, "body": [{{"symbol": "AAPL", "bid": 191.42, "ask": 191.45, "date": 1797345000000}},
                                                {{"symbol": "MSFT", "bid": 402.4, "ask": 402.6, "date": 1797345000000}}]}}
  ]}}]}}]}}
}})",
                       kAccount, responses);
}

struct Logged {
    std::string op, symbol, side, type, tif, order_id, position_code;
    double quantity = 0;
    std::optional<double> price, stop_price;
};

class DxtradeOrders : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir_ / "home" / ".config" / "corvane"); }

    void start_site(const std::string& scenario_json, std::vector<std::string> port = {}) {
        std::vector<std::string> args = {"--order-log", order_log()};
        args.insert(args.end(), port.begin(), port.end());
        auto sim = SimProcess::start("sim/dxtrade/server.js", scenario_json, "requests.jsonl", args, 20s);
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        // Written afresh for every namespace: the first run moves the login into its keyring.
        std::ofstream(dir_ / "home" / ".config" / "corvane" / "config.toml")
            << fmt::format("[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"http://127.0.0.1:{}\"\n"
                           "username = \"user\"\npassword = \"pw-Zq81\"\norder_timeout_ms = 3000\n"
                           "[link]\nsilence_s = 2\nping_s = 1\nbackoff_min_s = 1\nbackoff_max_s = 1\nkeep_alive_s = 0\n",
                           sim_->port());
    }

    std::string order_log() const { return (dir_ / "orders.jsonl").string(); }

    // The commands, one after the other in one fresh user namespace, each with a "y" line on
    // its standard input (a pipe); each command is split at blanks into its arguments.
    std::vector<CliRun> run_cli(const std::vector<std::string>& commands) {
        static const char* kScript =
            "dir=$1; home=$2; cli=$3; shift 3\n"
            "export HOME=\"$home\"; unset CORVANE_DEBUG XDG_STATE_HOME\n"
            "i=0\n"
            "for cmd in \"$@\"; do\n"
            "  printf 'y\\n' | \"$cli\" $cmd >\"$dir/out$i\" 2>\"$dir/err$i\"; echo $? >\"$dir/status$i\"\n"
            "  i=$((i+1))\n"
            "done\n";
        std::vector<std::string> argv = {"unshare", "--user", "--map-root-user", "sh", "-c", kScript,
                                         "sh", dir_.string(), (dir_ / "home").string(), CORVANE_CLI_PATH};
        argv.insert(argv.end(), commands.begin(), commands.end());
        const CliRun shell = corvane::testing::run_captured(dir_, argv, {}, 120s);
        EXPECT_EQ(shell.status, 0) << "namespace shell failed: " << shell.err;
        std::vector<CliRun> runs;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            CliRun r;
            const std::string s = read_file(dir_ / fmt::format("status{}", i));
            r.status = s.empty() ? -1 : std::stoi(s);
            r.out = read_file(dir_ / fmt::format("out{}", i));
            r.err = read_file(dir_ / fmt::format("err{}", i));
            runs.push_back(std::move(r));
        }
        return runs;
    }

    std::vector<Logged> logged(std::string_view op = "") const {
        std::vector<Logged> out;
        std::ifstream in(order_log());
        simdjson::dom::parser parser;
        for (std::string line; std::getline(in, line);) {
            auto doc = parser.parse(line);
            if (doc.error()) continue;
            simdjson::dom::element e = doc.value_unsafe();
            Logged l;
            auto text = [&](const char* key, std::string& into) {
                std::string_view s;
                int64_t n = 0;
                if (!e[key].get(s)) into = std::string(s);
                else if (!e[key].get(n)) into = std::to_string(n);
            };
            auto number = [&](const char* key) -> std::optional<double> {
                double d = 0;
                if (e[key].get(d)) return std::nullopt;
                return d;
            };
            text("op", l.op);
            text("symbol", l.symbol);
            text("side", l.side);
            text("type", l.type);
            text("tif", l.tif);
            text("orderId", l.order_id);
            text("positionCode", l.position_code);
            l.quantity = number("quantity").value_or(0);
            l.price = number("price");
            l.stop_price = number("stopPrice");
            if (op.empty() || l.op == op) out.push_back(std::move(l));
        }
        return out;
    }

    corvane::testing::TempDir tmp_{"corvane-dx-orders"};
    const fs::path& dir_ = tmp_.path();
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(DxtradeOrders, OrdersCancelAndCloseGoOutOnceEach) {
    ASSERT_NO_FATAL_FAILURE(start_site(scenario()));
    const auto runs = run_cli({
        "buy 10 AAPL --limit 185 --tif GTC --yes --json",
        "sell 5 AAPL --stop 180.5 --yes",
        "buy 2 MSFT --limit 401 --stop 400 --tif FOK --yes",
        "cancel 88123 --yes --json",
        "close AAPL --yes",
    });
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].status, 0) << i << "\n" << runs[i].out << runs[i].err;
    const JsonDoc placed_doc(runs[0].out);
    EXPECT_EQ(placed_doc.str("/status"), "accepted");
    EXPECT_EQ(placed_doc.str("/accountId"), std::to_string(kAccount));

    const auto placed = logged("place");
    ASSERT_EQ(placed.size(), 3u);
    struct Want {
        const char* symbol;
        const char* side;
        const char* type;
        double quantity;
        std::optional<double> price, stop;
        const char* tif;
    };
    const Want want[] = {
        {"AAPL", "BUY", "LIMIT", 10, 185.0, std::nullopt, "GTC"},
        {"AAPL", "SELL", "STOP", 5, std::nullopt, 180.5, "DAY"},
        {"MSFT", "BUY", "STOP_LIMIT", 2, 401.0, 400.0, "FOK"},
    };
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(placed[i].symbol, want[i].symbol) << i;
        EXPECT_EQ(placed[i].side, want[i].side) << i;
        EXPECT_EQ(placed[i].type, want[i].type) << i;
        EXPECT_EQ(placed[i].quantity, want[i].quantity) << i;
        EXPECT_EQ(placed[i].price, want[i].price) << i;
        EXPECT_EQ(placed[i].stop_price, want[i].stop) << i;
        EXPECT_EQ(placed[i].tif, want[i].tif) << i;
    }
    const auto cancels = logged("cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].order_id, "88123");
    const auto closes = logged("close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].position_code, "77810");
}

// cancel --all sends one cancel for each working order the site lists on the account: the one
// the snapshot held and the one placed since.
TEST_F(DxtradeOrders, CancelAllCancelsEachWorkingOrder) {
    ASSERT_NO_FATAL_FAILURE(start_site(scenario()));
    const auto runs = run_cli({"buy 10 AAPL --limit 185 --tif GTC --yes --json", "cancel --all --yes --json"});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].status, 0) << runs[1].out << runs[1].err;
    const JsonDoc placed(runs[0].out);
    const JsonDoc cancelled(runs[1].out);
    ASSERT_EQ(cancelled.size("/legs"), 2u) << runs[1].out;
    EXPECT_EQ(cancelled.str("/legs/0/status"), "accepted");
    EXPECT_EQ(cancelled.str("/legs/1/status"), "accepted");
    const auto cancels = logged("cancel");
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[0].order_id, "88123");
    EXPECT_EQ(cancels[1].order_id, placed.str("/orderId"));
}

TEST_F(DxtradeOrders, NothingGoesOutUnlessAskedFor) {
    ASSERT_NO_FATAL_FAILURE(start_site(scenario()));
    const auto runs = run_cli({
        "buy 10 AAPL --limit 185 --dry-run",
        "buy 10 AAPL --limit 185",  // the "y" on the pipe is no answer
        "buy 1 AAPL --trail 1 --yes",       // DXtrade takes no trailing stops
        "modify 88123 --stop 400 --yes",    // a replace with terms a LIMIT order does not take
        "sell 1 AAPL --what-if",            // nor what-if questions
    });
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].status, 0) << runs[0].err;
    EXPECT_EQ(runs[0].out, fmt::format("buy on {} (dry run: nothing is sent)\n"
                                       "  request      LIMIT BUY 10 AAPL @ 185.00 DAY\n"
                                       "checks: passed\n",
                                       kAccount));
    EXPECT_EQ(runs[1].status, 2);
    EXPECT_EQ(runs[1].out, "");
    EXPECT_NE(runs[1].err.find("pass --yes"), std::string::npos) << runs[1].err;
    EXPECT_EQ(runs[2].status, 3) << runs[2].out << runs[2].err;
    EXPECT_EQ(runs[2].out, "refused: order check: Unsupported order type: TRAIL\n");
    EXPECT_EQ(runs[3].status, 3) << runs[3].out << runs[3].err;
    EXPECT_EQ(runs[3].out, "refused: order check: Invalid stop price: a LIMIT order takes none\n");
    EXPECT_EQ(runs[4].status, 3) << runs[4].out << runs[4].err;
    EXPECT_NE(runs[4].out.find("does not answer what-if questions"), std::string::npos) << runs[4].out;
    EXPECT_TRUE(logged().empty()) << "something was sent";
}

// --wait on a limit order that rests exits 6 (the fills path itself: fill_wait_test.cpp). A
// modify replaces the working order: the cancel, then the changed order.
TEST_F(DxtradeOrders, AnUnfilledWaitAndAModify) {
    ASSERT_NO_FATAL_FAILURE(start_site(scenario()));
    const auto runs = run_cli({
        "buy 10 AAPL --limit 185 --yes --wait 1 --json",
        "modify 88123 --limit 401 --yes",
    });
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].status, 6) << runs[0].out << runs[0].err;
    const JsonDoc resting(runs[0].out);
    EXPECT_EQ(resting.str("/status"), "not-filled");
    EXPECT_EQ(resting.num("/filledQuantity"), 0);
    EXPECT_EQ(resting.size("/fills"), 0u);

    EXPECT_EQ(runs[1].status, 0) << runs[1].out << runs[1].err;
    const auto cancels = logged("cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].order_id, "88123");
    const auto placed = logged("place");
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[1].symbol, "MSFT");
    EXPECT_EQ(placed[1].type, "LIMIT");
    EXPECT_EQ(placed[1].price, 401);
    EXPECT_EQ(placed[1].quantity, 10);
}

// Orders that fill at once never show in the site's working list (the simulator pushes no final
// update): the position moving by the order's quantity tells the fill, so --wait reads them
// filled and the journal's fills hold them. A buy that opens or adds to the position is told at
// its price; a sell that reduces it moves no cost that tells one.
TEST_F(DxtradeOrders, OrdersThatFillAtOnceAreToldFilled) {
    ASSERT_NO_FATAL_FAILURE(start_site(scenario()));
    const auto runs = run_cli({
        "buy 5 AAPL --yes --wait 3 --json",
        "buy 3 MSFT --limit 403 --yes --wait 3 --json",
        "sell 2 AAPL --limit 191 --yes --wait 3 --json",
        "fills --json",
    });
    ASSERT_EQ(runs.size(), 4u);
    struct Case {
        const char* what;
        double quantity;
        double price;  // 0: not told
    };
    const Case cases[] = {{"market buy adding to AAPL", 5, 191.45},
                          {"marketable limit buy opening MSFT", 3, 402.6},
                          {"marketable limit sell reducing AAPL", 2, 0}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(runs[i].status, 0) << runs[i].out << runs[i].err;
        const JsonDoc outcome(runs[i].out);
        EXPECT_EQ(outcome.str("/status"), "filled");
        EXPECT_EQ(outcome.num("/filledQuantity"), cases[i].quantity);
        ASSERT_EQ(outcome.size("/fills"), 1u);
        EXPECT_EQ(outcome.num("/fills/0/quantity"), cases[i].quantity);
        EXPECT_NEAR(outcome.num("/fills/0/price"), cases[i].price, 1e-6);
        EXPECT_EQ(outcome.str("/fills/0/orderId"), outcome.str("/orderId"));
    }
    EXPECT_EQ(logged("place").size(), 3u);
    EXPECT_EQ(runs[3].status, 0) << runs[3].err;
    std::size_t journaled = 0;
    for (auto at = runs[3].out.find("\"executionId\""); at != std::string::npos;
         at = runs[3].out.find("\"executionId\"", at + 1))
        ++journaled;
    EXPECT_EQ(journaled, 3u) << "the journal's fills: " << runs[3].out;
}

TEST_F(DxtradeOrders, TheSitesRejectionAndALostAnswerAreTold) {
    // The site refuses the order with its reason.
    ASSERT_NO_FATAL_FAILURE(start_site(scenario(
        R"({"POST /api/orders/single": {"status": 400, "body": {"errorCode": "INVALID_ORDER", "description": "not enough margin"}}})")));
    auto runs = run_cli({"buy 10 AAPL --limit 185 --yes --json"});
    EXPECT_EQ(runs[0].status, 4) << runs[0].out << runs[0].err;
    const JsonDoc rejected(runs[0].out);
    EXPECT_EQ(rejected.str("/status"), "rejected");
    EXPECT_NE(rejected.str("/reason").find("not enough margin"), std::string::npos) << runs[0].out;

    // The order is booked, but the answer is lost: unknown, and not sent again.
    sim_.reset();
    fs::remove(order_log());
    ASSERT_NO_FATAL_FAILURE(start_site(scenario(R"({"POST /api/orders/single": {"trade": true, "drop": true}})")));
    runs = run_cli({"buy 10 AAPL --limit 185 --yes --json"});
    EXPECT_EQ(runs[0].status, 5) << runs[0].out << runs[0].err;
    EXPECT_EQ(JsonDoc(runs[0].out).str("/status"), "unknown");
    EXPECT_EQ(logged("place").size(), 1u);
}

// watch --json across a site restart on the same port: every line one JSON object, the link
// lost and back, the lists again afterwards, SIGINT ends it with status 0.
TEST_F(DxtradeOrders, WatchFollowsTheAccountAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(start_site(scenario()));
    static const char* kScript =
        "dir=$1; home=$2; cli=$3\n"
        "export HOME=\"$home\"; unset CORVANE_DEBUG XDG_STATE_HOME\n"
        "\"$cli\" watch --json --symbols AAPL </dev/null >\"$dir/watch.out\" 2>\"$dir/watch.err\" &\n"
        "echo $! >\"$dir/watch.pid\"\n"
        "wait $!\n"
        "echo $? >\"$dir/watch.status\"\n";
    corvane::testing::Background shell(dir_, {"unshare", "--user", "--map-root-user", "sh", "-c", kScript, "sh",
                                              dir_.string(), (dir_ / "home").string(), CORVANE_CLI_PATH},
                                       {});
    auto output = [&] { return read_file(dir_ / "watch.out"); };
    auto seen = [&](const std::string& needle, int count, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = output();
            int n = 0;
            for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
            if (n >= count) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    ASSERT_TRUE(seen("\"type\":\"quote\"", 1, 20s)) << output() << read_file(dir_ / "watch.err");
    const int port = sim_->port();
    sim_.reset();
    ASSERT_NO_FATAL_FAILURE(start_site(scenario(), {"--port", std::to_string(port)}));
    ASSERT_TRUE(seen("\"phase\":\"Connected\"", 2, 30s)) << output() << read_file(dir_ / "watch.err");
    ASSERT_TRUE(seen("\"type\":\"positions\"", 2, 15s)) << output();

    const int pid = std::stoi(read_file(dir_ / "watch.pid"));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(corvane::testing::Background::wait_file(dir_ / "watch.status", 10s));
    EXPECT_EQ(read_file(dir_ / "watch.status"), "0\n") << read_file(dir_ / "watch.err");

    std::vector<std::string> phases;
    int positions_after_restart = 0;
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
        const JsonDoc doc(line + "\n");  // fails the test unless the line is one JSON object
        const std::string type = doc.str("/type");
        if (type == "link") phases.push_back(doc.str("/phase"));
        if (type == "positions" && phases.size() > 1) ++positions_after_restart;
    }
    ASSERT_GE(phases.size(), 3u) << output();
    EXPECT_EQ(phases.front(), "Connected");
    EXPECT_EQ(phases[1], "Lost");
    EXPECT_EQ(phases.back(), "Connected");
    EXPECT_GE(positions_after_restart, 1);
    EXPECT_TRUE(logged().empty()) << "watch sent an order request";
}

}  // namespace
