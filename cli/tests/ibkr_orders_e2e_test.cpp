// The order commands and watch of the built corvane-cli against the TWS simulator, read back
// from the simulator's order log: exactly the order asked for, once; nothing for a dry run, a
// script without --yes, a refusal or a declined prompt; the exit status of every outcome;
// several runs in a row each leave their order with TWS; watch's JSON Lines across a restart.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "../../core/tests/support/sim_process.h"
#include "../../core/tests/support/temp_dir.h"
#include "cli_process.h"
#include "cli_run.h"
#include "json_doc.h"
#include "order_log.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::CliRun;
using corvane::testing::JsonDoc;
using Logged = corvane::testing::LoggedRequest;
using corvane::testing::SimProcess;

// Gives the path from the source tree, since the scenario built below names its base file in
// "extends" and the tests may run from another directory.
std::string tws_scenario(std::string_view name) {
    return std::string(CORVANE_SOURCE_DIR) + "/sim/tws/scenarios/" + std::string(name);
}

// The demo account (DU1234567: AAPL 100, MSFT 25, TSLA -10; order 90 of client 2001 working),
// quotes that stand still, and an order life per symbol: NVDA rejected, others as TWS does.
std::string scenario(std::string_view base = "demo.json", std::string_view cancel = R"(["202", "Cancelled"])") {
    // In a fmt string a doubled brace prints one brace, so just two single pairs are filled: the
    // base path, which is quoted here, and cancel, which is spliced in raw and must itself be
    // valid JSON such as ["drop"]. The rules run from the narrowest match to the empty one that
    // covers the remaining orders.
    return fmt::format(R"({{"extends": "{}", "positionChanges": null, "cancel": {},
      "marketData": {{"intervalMs": 500, "walk": false, "live": true}},
      "orderRules": [
        {{"match": {{"symbol": "NVDA"}}, "life": [{{"reject": {{"code": 201, "message": "Order rejected - reason: no margin"}}}}]}},
        {{"match": {{"orderType": "MKT"}}, "life": [{{"status": "PreSubmitted"}}, {{"status": "Submitted"}}, {{"fillIfMarketable": {{}}}}]}},
        {{"match": {{}}, "life": [{{"status": "PreSubmitted"}}, {{"status": "Submitted"}}]}}
      ]}})",
                       tws_scenario(base), cancel);
}

// Each test gets its own directory, home and simulator. A test calls start_tws() first, runs the
// CLI as a separate process through cli() or one of the support helpers, and then compares what
// the CLI printed with what the simulator wrote to the order log.
class IbkrOrders : public ::testing::Test {
protected:
    // configure() writes with an ofstream, which does not create missing directories, so the
    // config directory has to exist before start_tws() runs.
    void SetUp() override { fs::create_directories(dir_ / "home" / ".config" / "corvane"); }

    // The ASSERT macros return from this helper alone and not from the test that called it, which
    // is why callers wrap it in ASSERT_NO_FATAL_FAILURE. Passing ports replaces the default list,
    // so a restart can ask for the same ports again.
    void start_tws(const std::string& scenario_json, std::vector<std::string> ports = {"--control-port", "0"}) {
        std::vector<std::string> args = {"--order-log", order_log()};
        args.insert(args.end(), ports.begin(), ports.end());
        auto sim = SimProcess::start("sim/tws/server.js", scenario_json, "record.jsonl", args, 20s);
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        auto control = sim_->read_tagged_port("CONTROL", 10s);
        ASSERT_TRUE(control) << control.error();
        control_port_ = *control;
        // Comes last because the config holds the port of the simulator now in sim_; calling it
        // while sim_ is null would dereference a null pointer.
        configure();
    }

    // Rewrites the whole config file on each call. The extra text lands after the [link] table, so
    // bare keys in it would belong to [link]; settings for another table need their own header.
    void configure(const std::string& extra = "") {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before a CLI run can read it. Probe and backoff times of one second
        // keep the loss and return of the link within the waits of the restart test.
        std::ofstream(dir_ / "home" / ".config" / "corvane" / "config.toml")
            << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://www.interactivebrokers.com\"\n"
            << fmt::format("gateway_address = \"127.0.0.1:{}\"\norder_timeout_ms = 3000\n", sim_->port())
            << "[link]\nprobe_s = 1\nprobe_timeout_s = 1\nbackoff_min_s = 1\nbackoff_max_s = 1\n"
            << extra;
    }

    // HOME leads the CLI to the config written by configure(). XDG_STATE_HOME is listed as well
    // because, by the XDG convention, it takes precedence over the state directory under HOME and
    // could lead to a journal shared with other runs.
    std::vector<corvane::testing::EnvChange> env() const {
        // The order journal under the run's own HOME, as for every run of the fixture.
        return {{"HOME", (dir_ / "home").string()}, {"CORVANE_DEBUG", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
    }

    // corvane-cli with these arguments, standard input a pipe that carries nothing.
    CliRun cli(std::vector<std::string> args) {
        // The list is taken by value, so putting the program path in front leaves the caller's
        // copy alone; the table tests go on to read c.args after the run.
        args.insert(args.begin(), CORVANE_CLI_PATH);
        return corvane::testing::run_captured(dir_, args, env(), 60s, std::string());
    }

    std::string order_log() const { return (dir_ / "orders.jsonl").string(); }

    // Reads the log file afresh on each call, so a vector taken earlier does not grow. With no op
    // the callers expect requests of every kind, which is how they check that nothing at all was
    // sent.
    std::vector<Logged> logged(std::string_view op = "") const {
        return corvane::testing::read_order_log(order_log(), op);
    }

    // The order of these members matters: dir_ refers into tmp_ and must be initialised after it,
    // and sim_ is declared later so that it is destroyed first, while the directory holding its
    // order log still exists.
    corvane::testing::TempDir tmp_{"corvane-ibkr-orders"};
    const fs::path& dir_ = tmp_.path();
    std::unique_ptr<SimProcess> sim_;
    // Kept so that a restarted simulator can be given the same control port.
    int control_port_ = 0;
};

TEST_F(IbkrOrders, EachOrderGoesOutOnceAsAsked) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario()));
    struct Case {
        std::vector<std::string> args;
        const char* side;
        const char* type;
        double quantity;
        std::optional<double> price;
        const char* tif;
        // These defaults let a case leave out the trailing fields; a field left out then means
        // that the order must not carry that trail.
        std::optional<double> stop = std::nullopt, trail = std::nullopt, trail_pct = std::nullopt;
    };
    // The symbol must stay the third argument, since the loop reads it from args[2]. For the last
    // case the arguments say "ioc" in lower case while the log must hold "IOC".
    const Case cases[] = {
        {{"buy", "10", "AAPL", "--yes"}, "BUY", "MARKET", 10, std::nullopt, "DAY"},
        {{"buy", "5", "AAPL", "--limit", "180.25", "--tif", "GTC", "--yes"}, "BUY", "LIMIT", 5, 180.25, "GTC"},
        {{"buy", "2", "AAPL", "--stop", "195", "--yes"}, "BUY", "STOP", 2, std::nullopt, "DAY", 195.0},
        {{"buy", "2", "AAPL", "--stop", "195", "--limit", "196", "--yes"}, "BUY", "STOP_LIMIT", 2, 196.0, "DAY", 195.0},
        {{"sell", "1", "AAPL", "--trail", "1.5", "--yes"}, "SELL", "TRAIL", 1, std::nullopt, "DAY", std::nullopt, 1.5},
        {{"sell", "1", "AAPL", "--trail-pct", "2", "--limit", "0.5", "--yes"}, "SELL", "TRAIL_LIMIT", 1, 0.5, "DAY",
         std::nullopt, std::nullopt, 2.0},
        {{"sell", "3", "MSFT", "--limit", "430", "--tif", "ioc", "--yes", "--json"}, "SELL", "LIMIT", 3, 430.0, "IOC"},
    };
    for (const Case& c : cases) {
        const std::string what = fmt::format("{}", fmt::join(c.args, " "));
        // All cases share one simulator and its log keeps growing, so each run is judged by the
        // difference: with 3 orders before, there must be exactly 4 after, and the last one is
        // this run's.
        const std::size_t before = logged("place").size();
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        const auto placed = logged("place");
        ASSERT_EQ(placed.size(), before + 1) << what;
        const Logged& l = placed.back();
        EXPECT_EQ(l.symbol, c.args[2]) << what;
        EXPECT_EQ(l.side, c.side) << what;
        EXPECT_EQ(l.type, c.type) << what;
        EXPECT_EQ(l.quantity, c.quantity) << what;
        EXPECT_EQ(l.price, c.price) << what;
        EXPECT_EQ(l.tif, c.tif) << what;
        // The stop price is compared just for cases that name one. Price and trail values are
        // compared even when empty, so a market order logged with a limit price would fail.
        if (c.stop) {
            EXPECT_EQ(l.stop_price, c.stop) << what;
        }
        EXPECT_EQ(l.trail_amount, c.trail) << what;
        EXPECT_EQ(l.trail_percent, c.trail_pct) << what;
        // The flag must be the last argument to be noticed here. The literal SELL and 430 below
        // belong to the one case that uses it, so another JSON case would need its own expected
        // values.
        if (c.args.back() == "--json") {
            const JsonDoc doc(r.out);
            EXPECT_EQ(doc.str("/status"), "accepted");
            EXPECT_EQ(doc.str("/accountId"), "DU1234567");
            EXPECT_EQ(doc.str("/request/side"), "SELL");
            EXPECT_EQ(doc.num("/request/limitPrice"), 430);
            EXPECT_FALSE(doc.null("/orderId"));
        } else {
            // Searching backwards from position 0 can match nowhere but at the start, so this is a
            // prefix test.
            EXPECT_EQ(r.out.rfind("accepted", 0), 0u) << r.out;
        }
    }
}

TEST_F(IbkrOrders, NothingGoesOutUnlessAskedFor) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario()));
    struct Case {
        std::vector<std::string> args;
        // 0 is a dry run that passes its checks, 2 a usage error or a missing --yes, 3 a refusal
        // or a dry run whose checks fail.
        int status;
        const char* out;  // what standard output begins with
    };
    // The refusal cases carry --yes, so it is the check that stops them and not a missing
    // confirmation. Each quantity is picked to reach its own guard: 5000 exceeds the limit of
    // 1000, while 600 stays below it and is stopped by the notional. Expected texts end before
    // figures that depend on the quote.
    const Case cases[] = {
        // A dry run prints the request and the verdict.
        {{"buy", "10", "AAPL", "--limit", "190", "--dry-run"}, 0,
         "buy on DU1234567 (dry run: nothing is sent)\n  request      LIMIT BUY 10 AAPL @ 190.00 DAY\n"},
        {{"buy", "10", "AAPL", "--tif", "FOK", "--dry-run"}, 3, "buy on DU1234567 (dry run: nothing is sent)\n"},
        // A script must say --yes.
        {{"buy", "10", "AAPL"}, 2, ""},
        {{"cancel", "90"}, 2, ""},
        {{"close", "AAPL"}, 2, ""},
        // Refused by a check, named.
        {{"buy", "10", "AAPL", "--tif", "FOK", "--yes"}, 3, "refused: order check: Unsupported time in force"},
        // Refused by the core's guards, as the terminal's: fat fingers against the quote.
        {{"buy", "5000", "AAPL", "--yes"}, 3, "refused: quantity: quantity 5000 is above the limit of 1000"},
        {{"buy", "600", "AAPL", "--yes"}, 3, "refused: notional: notional "},
        {{"buy", "10", "AAPL", "--limit", "100", "--yes"}, 3, "refused: price band: limit price 100 is "},
        {{"buy", "10", "ZZZZ", "--yes"}, 3, "refused: instrument: the broker lists no instrument ZZZZ"},
        {{"cancel", "12345", "--yes"}, 3, "refused: order: no working order 12345 on DU1234567"},
        {{"close", "NVDA", "--yes"}, 3, "refused: position: no position in NVDA on DU1234567"},
        {{"close", "AAPL", "--quantity", "101", "--yes"}, 3, "refused: position: cannot close 101 of 100 AAPL"},
        // Usage errors, before anything connects.
        {{"buy", "0", "AAPL", "--yes"}, 2, ""},
        {{"buy", "1", "AAPL", "--trail", "1", "--stop", "2", "--yes"}, 2, ""},
        {{"cancel", "--yes"}, 2, ""},
    };
    for (const Case& c : cases) {
        const std::string what = fmt::format("{}", fmt::join(c.args, " "));
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
        // Compares as many characters as the expected text has. An empty expectation matches
        // whatever was printed, so the status 2 cases get the stricter check below that standard
        // output is empty.
        EXPECT_EQ(r.out.substr(0, std::string_view(c.out).size()), c.out) << what;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << what;
            EXPECT_NE(r.err.find("error: "), std::string::npos) << what << r.err;
        }
    }
    const auto dry = cli({"buy", "10", "AAPL", "--limit", "190", "--dry-run", "--json"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    const JsonDoc doc(dry.out);
    EXPECT_TRUE(doc.flag("/dryRun"));
    EXPECT_TRUE(doc.flag("/checks/passed"));
    EXPECT_EQ(doc.str("/request/type"), "LIMIT");
    EXPECT_EQ(doc.str("/request/accountId"), "DU1234567");
    // Read once after all the runs, this covers the whole table and the JSON dry run, and requests
    // of every kind, not just placed orders.
    EXPECT_TRUE(logged().empty()) << "something was sent";
}

// A person at the terminal is asked; only yes sends.
TEST_F(IbkrOrders, TheTerminalIsAsked) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario()));
    // There is no --yes here: on a pipe the same kind of command ends with status 2, and on a
    // terminal it leads to the prompt.
    const std::vector<std::string> argv = {CORVANE_CLI_PATH, "buy", "10", "AAPL", "--limit", "180"};
    const auto declined = corvane::testing::run_on_terminal(argv, env(), "[y/N] ", "n");
    EXPECT_EQ(declined.status, 3) << declined.screen;
    EXPECT_NE(declined.screen.find("Place LIMIT BUY 10 AAPL @ 180.00 DAY on DU1234567 (PAPER)? [y/N] "),
              std::string::npos)
        << declined.screen;
    EXPECT_NE(declined.screen.find("refused: not confirmed at the prompt"), std::string::npos) << declined.screen;
    // Checked between the two runs, so that the single order found later can only come from the
    // accepted one.
    EXPECT_TRUE(logged("place").empty());

    const auto accepted = corvane::testing::run_on_terminal(argv, env(), "[y/N] ", "y");
    EXPECT_EQ(accepted.status, 0) << accepted.screen;
    const auto placed = logged("place");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].price, 180);

    // Answers with the full word, where the run before answered "y"; both must count as consent.
    const auto cancel = corvane::testing::run_on_terminal({CORVANE_CLI_PATH, "cancel", "90"}, env(), "[y/N] ", "yes");
    EXPECT_EQ(cancel.status, 0) << cancel.screen;
    EXPECT_NE(cancel.screen.find("Cancel order 90 (LIMIT BUY 10 NVDA @ 850.00 DAY) on DU1234567 (PAPER)? [y/N] "),
              std::string::npos)
        << cancel.screen;
}

TEST_F(IbkrOrders, CancelCloseAndCancelAll) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario()));
    // The steps of this test build on each other, because later checks index the log by position:
    // cancel 0 is order 90 and place 0 is the close, so cancel --all must add cancels 1 and 2 for
    // places 1 and 2.
    const CliRun cancel = cli({"cancel", "90", "--yes", "--json"});
    EXPECT_EQ(cancel.status, 0) << cancel.out << cancel.err;
    EXPECT_EQ(JsonDoc(cancel.out).str("/status"), "accepted");
    auto cancels = logged("cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].order_id, "90");

    // The account is long 25 MSFT, so closing 5 of them has to become a market SELL of 5.
    const CliRun close = cli({"close", "MSFT", "--quantity", "5", "--yes"});
    EXPECT_EQ(close.status, 0) << close.out << close.err;
    const auto placed = logged("place");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].symbol, "MSFT");
    EXPECT_EQ(placed[0].side, "SELL");
    EXPECT_EQ(placed[0].type, "MARKET");
    EXPECT_EQ(placed[0].quantity, 5);

    // Two resting orders of this client, then cancel --all cancels both, once each.
    ASSERT_EQ(cli({"buy", "1", "AAPL", "--limit", "180", "--yes"}).status, 0);
    ASSERT_EQ(cli({"buy", "2", "AAPL", "--limit", "181", "--yes"}).status, 0);
    const CliRun all = cli({"cancel", "--all", "--yes", "--json"});
    EXPECT_EQ(all.status, 0) << all.out << all.err;
    const JsonDoc doc(all.out);
    // Order 90 was cancelled above and the close is a market order, so just the two limit orders
    // are expected as legs.
    EXPECT_EQ(doc.size("/legs"), 2u) << all.out;
    cancels = logged("cancel");
    ASSERT_EQ(cancels.size(), 3u);
    const auto resting = logged("place");
    // The two cancels may arrive in either order, so each resting order is looked for in both
    // places. With exactly three cancels logged and distinct order ids, a match for both means
    // that each was cancelled once.
    EXPECT_EQ(cancels[1].order_id == resting[1].order_id || cancels[2].order_id == resting[1].order_id, true);
    EXPECT_EQ(cancels[1].order_id == resting[2].order_id || cancels[2].order_id == resting[2].order_id, true);
}

// A bracket goes out as three orders, the exits under the entry; a modify changes the order in
// place; a what-if places nothing.
TEST_F(IbkrOrders, BracketModifyAndWhatIf) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario()));
    const CliRun bracket = cli({"buy", "1", "AAPL", "--limit", "185", "--take-profit", "195", "--stop-loss", "180",
                                "--yes", "--json"});
    EXPECT_EQ(bracket.status, 0) << bracket.out << bracket.err;
    const JsonDoc legs(bracket.out);
    ASSERT_EQ(legs.size("/legs"), 3u);
    EXPECT_EQ(legs.str("/legs/1/role"), "take-profit");
    EXPECT_EQ(legs.str("/legs/2/role"), "stop-loss");
    auto placed = logged("place");
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].price, 185);
    EXPECT_EQ(placed[1].side, "SELL");
    EXPECT_EQ(placed[1].price, 195);
    EXPECT_EQ(placed[2].type, "STOP");
    EXPECT_EQ(placed[2].stop_price, 180);
    // The log gives order_id as text and parent_id as a number, hence the conversion. Both exits
    // must name the entry as parent, not each other.
    EXPECT_EQ(placed[1].parent_id, std::stod(placed[0].order_id));
    EXPECT_EQ(placed[2].parent_id, std::stod(placed[0].order_id));

    // A new process changes an order placed by an earlier one, with nothing but the id to go by.
    // The entry goes from 1 at 185 to 2 at 186.
    const CliRun modify = cli({"modify", placed[0].order_id, "--limit", "186", "--quantity", "2", "--yes"});
    EXPECT_EQ(modify.status, 0) << modify.out << modify.err;
    const auto modified = logged("modify");
    ASSERT_EQ(modified.size(), 1u);
    EXPECT_EQ(modified[0].order_id, placed[0].order_id);
    EXPECT_EQ(modified[0].price, 186);
    EXPECT_EQ(modified[0].quantity, 2);

    // Succeeds without --yes although standard input is no terminal, so a what-if needs no
    // confirmation. It still travels as a place request with the what_if flag set, which is why
    // the log below grows from three to four.
    const CliRun what_if = cli({"buy", "10", "AAPL", "--what-if", "--json"});
    EXPECT_EQ(what_if.status, 0) << what_if.out << what_if.err;
    const JsonDoc answer(what_if.out);
    EXPECT_EQ(answer.str("/status"), "answered");
    EXPECT_FALSE(answer.null("/whatIf/initialMarginChange")) << what_if.out;
    EXPECT_FALSE(answer.null("/whatIf/commission")) << what_if.out;
    placed = logged("place");
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_TRUE(placed[3].what_if);
}

// --wait follows the order to its fill; the journal holds the order sent, and nothing for a
// dry run or a refusal.
TEST_F(IbkrOrders, WaitTellsTheFillAndTheJournalTheOrder) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario()));
    // The dry run and the refusal come first, so that the single journal entry found at the end
    // also shows that neither of them left one.
    EXPECT_EQ(cli({"buy", "5", "AAPL", "--dry-run"}).status, 0);
    EXPECT_EQ(cli({"buy", "5000", "AAPL", "--yes"}).status, 3);
    // A market order, because the scenario gives that type a fill step; its limit orders stop at
    // Submitted and the wait would see no fill.
    const CliRun r = cli({"buy", "5", "AAPL", "--yes", "--wait", "10", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const JsonDoc doc(r.out);
    EXPECT_EQ(doc.str("/status"), "filled");
    EXPECT_EQ(doc.num("/filledQuantity"), 5);
    // The fill may arrive in several parts, so one or more are accepted; the assertion also guards
    // the reads of the first fill.
    ASSERT_GE(doc.size("/fills"), 1u);
    EXPECT_EQ(doc.str("/fills/0/orderId"), doc.str("/orderId"));
    EXPECT_EQ(doc.str("/fills/0/symbol"), "AAPL");
    EXPECT_EQ(doc.str("/fills/0/side"), "BUY");

    const CliRun journal = cli({"journal", "--json"});
    EXPECT_EQ(journal.status, 0) << journal.err;
    // The array and the string views taken from it point into memory owned by the parser, so it
    // must outlive them and must not parse anything else before the last comparison.
    simdjson::dom::parser parser;
    simdjson::dom::array entries;
    ASSERT_EQ(parser.parse(journal.out).get_array().get(entries), simdjson::SUCCESS) << journal.out;
    ASSERT_EQ(entries.size(), 1u) << journal.out;
    std::string_view kind, summary, order_id;
    ASSERT_EQ(entries.at(0)["kind"].get(kind), simdjson::SUCCESS);
    ASSERT_EQ(entries.at(0)["summary"].get(summary), simdjson::SUCCESS);
    ASSERT_EQ(entries.at(0)["orderId"].get(order_id), simdjson::SUCCESS);
    EXPECT_EQ(kind, "place");
    EXPECT_EQ(summary, "MARKET BUY 5 AAPL DAY");
    EXPECT_EQ(order_id, doc.str("/orderId"));
    EXPECT_EQ(logged("place").size(), 1u);
}

// A cancel whose connection TWS drops before confirming: sent, outcome unknown.
TEST_F(IbkrOrders, ALostCancelAnswerIsUnknown) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario("demo.json", R"(["drop"])")));
    const CliRun r = cli({"cancel", "90", "--yes", "--json"});
    // Status 5 stands apart from success and from the rejection's 4, since the cancel may or may
    // not have taken effect. The log must show one cancel: a lost answer must not lead to a second
    // request.
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    const JsonDoc doc(r.out);
    EXPECT_EQ(doc.str("/status"), "unknown");
    EXPECT_EQ(logged("cancel").size(), 1u);
}

TEST_F(IbkrOrders, ABrokerRejectionExitsFour) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario()));
    const CliRun r = cli({"buy", "1", "NVDA", "--limit", "800", "--yes", "--json"});
    // Status 3 means that the CLI refused before sending; 4 means that the order went out and TWS
    // turned it down. That is why the log holds one order here and none for the refusals.
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    const JsonDoc doc(r.out);
    EXPECT_EQ(doc.str("/status"), "rejected");
    EXPECT_NE(doc.str("/reason").find("no margin"), std::string::npos) << r.out;
    EXPECT_EQ(logged("place").size(), 1u);
}

// Runs that place and exit at once, one after the other: TWS has read every order.
TEST_F(IbkrOrders, EveryOrderOfRunsInARowReachesTws) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario()));
    constexpr int kRuns = 5;
    for (int i = 0; i < kRuns; ++i) {
        // Each run buys a different quantity, 1 for the first up to 5 for the last, so the log
        // shows which order came from which run and in what order they arrived.
        const CliRun r = cli({"buy", std::to_string(i + 1), "AAPL", "--limit", "180", "--yes"});
        EXPECT_EQ(r.status, 0) << i << "\n" << r.out << r.err;
    }
    // Read straight after the last run with no wait, so an order still on its way when its process
    // exited would be missed and fail the test.
    const auto placed = logged("place");
    ASSERT_EQ(placed.size(), static_cast<std::size_t>(kRuns));
    for (int i = 0; i < kRuns; ++i) EXPECT_EQ(placed[i].quantity, i + 1);
}

// A reader that goes away (`watch | head -n 1`) ends watch quietly, with status 0.
TEST_F(IbkrOrders, WatchEndsQuietlyWhenItsReaderGoes) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario()));
    const fs::path err = dir_ / "watch-err";
    // With bash -c the first word after the script becomes $0, here the CLI, and the next $1, the
    // error file. Without pipefail the pipeline would report the status of head and hide a failure
    // of watch.
    const CliRun r = corvane::testing::run_captured(
        dir_, {"bash", "-c", "set -o pipefail; \"$0\" watch --json --symbols AAPL 2>\"$1\" | head -n 1", CORVANE_CLI_PATH,
               err.string()},
        env(), 30s, std::string());
    EXPECT_EQ(r.status, 0) << r.err << corvane::testing::read_file(err);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    const JsonDoc first(r.out);
    EXPECT_EQ(first.str("/type"), "metrics");
    EXPECT_EQ(corvane::testing::read_file(err).find("Failed"), std::string::npos) << corvane::testing::read_file(err);
}

// watch --json: every line is one JSON object; a TWS restart on the same port shows as the
// link lost and back, with the account's lists again after it; SIGINT ends it with status 0.
TEST_F(IbkrOrders, WatchFollowsTheAccountAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario()));
    corvane::testing::Background watch(dir_, {CORVANE_CLI_PATH, "watch", "--json", "--symbols", "AAPL"}, env());
    // Waiting for a quote makes sure that watch is connected and receiving data before the
    // simulator is taken away.
    ASSERT_TRUE(watch.wait_for("\"type\":\"quote\"", 1, 15s)) << watch.out() << watch.err();
    // Both ports are copied first, because the reset destroys the process object that knows one
    // and start_tws() overwrites the other.
    const int port = sim_->port(), control = control_port_;
    // The old simulator has to be gone before the new one starts, or the port that both use would
    // still be taken.
    sim_.reset();
    ASSERT_NO_FATAL_FAILURE(start_tws(scenario(), {"--port", std::to_string(port), "--control-port",
                                                   std::to_string(control)}));
    // The first Connected came from the initial link, so the second one marks the return. Both
    // waits come before SIGINT, so that the output holds the new link and the new positions when
    // it is examined.
    ASSERT_TRUE(watch.wait_for("\"phase\":\"Connected\"", 2, 20s)) << watch.out() << watch.err();
    ASSERT_TRUE(watch.wait_for("\"type\":\"positions\"", 2, 10s)) << watch.out();
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.err();

    std::vector<std::string> phases;
    int positions_after_restart = 0;
    std::istringstream lines(watch.out());
    for (std::string line; std::getline(lines, line);) {
        // getline drops the newline, so it is put back to hand JsonDoc the line as it was printed.
        const JsonDoc doc(line + "\n");  // fails the test unless the line is one JSON object
        EXPECT_FALSE(doc.str("/time").empty()) << line;
        const std::string type = doc.str("/type");
        if (type == "link") phases.push_back(doc.str("/phase"));
        // The first Connected brings the size to 1 and Lost brings it to 2, so position lists from
        // before the loss are not counted.
        if (type == "positions" && phases.size() > 1) ++positions_after_restart;
        if (type == "quote") {
            EXPECT_EQ(doc.str("/symbol"), "AAPL");
        }
    }
    // Three is the least that a loss and a return can give; further phases in between are allowed,
    // so just the first, the second and the last are fixed. The assertion also guards the indexing
    // below.
    ASSERT_GE(phases.size(), 3u) << watch.out();
    EXPECT_EQ(phases.front(), "Connected");
    EXPECT_EQ(phases[1], "Lost");
    EXPECT_EQ(phases.back(), "Connected");
    EXPECT_GE(positions_after_restart, 1);
    EXPECT_TRUE(logged().empty()) << "watch sent an order request";
}

}  // namespace
