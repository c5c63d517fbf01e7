// `corvane-cli journal` and `fills`: the --since forms, the three layouts with text from the
// broker escaped, and the built program reading a journal another process wrote.

#include "journal_report.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <fstream>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../../core/tests/support/temp_dir.h"
#include "cli_run.h"
#include "journal/journal.h"

namespace corvane::cli {
namespace {

constexpr std::int64_t kNow = 1'704'208'500'000;  // 2024-01-02T15:15:00Z

class InUtc : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

TEST_F(InUtc, SinceTakesTimesOfTodayDatesAndUtc) {
    struct Case {
        std::optional<std::string_view> text;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        {std::nullopt, 1'704'153'600'000},  // today's midnight
        {"09:30", 1'704'187'800'000},
        {"09:30:15", 1'704'187'815'000},
        {"2024-01-01", 1'704'067'200'000},
        {"2024-01-01T12:00", 1'704'110'400'000},
        {"2024-01-01 12:00:30Z", 1'704'110'430'000},
        {"25:00", std::nullopt},
        {"9:30", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-01-01T12", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.value_or("(none)")));
        const auto got = parse_since(c.text, kNow);
        if (c.ms) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.ms);
        } else {
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().find("--since"), std::string::npos);
        }
    }
}

journal::Entry entry() {
    journal::Entry e;
    e.id = 3;
    e.intent.kind = journal::EntryKind::Place;
    e.intent.client_ref = "cv1";
    e.intent.broker = "ibkr";
    e.intent.account_id = "DU1";
    e.intent.symbol = "AAPL";
    e.intent.summary = "LIMIT BUY 100 AAPL @ 190.00 DAY";
    e.intent.request_json = R"({"symbol":"AAPL","quantity":100.0})";
    e.intent.time_ms = kNow;
    e.outcomes.push_back({.kind = orders::OutcomeKind::Rejected, .order_id = "42",
                          .reason = "price, \"band\"\x1b[31m", .time_ms = kNow + 5,
                          .source = journal::OutcomeSource::Reply, .final = false});
    return e;
}

Fill fill() {
    Fill f;
    f.execution_id = "0001.01";
    f.order_id = "42";
    f.account_id = "DU1";
    f.symbol = "AAPL";
    f.side = "BUY";
    f.quantity = 100;
    f.price = 189.98;
    f.time_ms = kNow;
    f.commission = 1.0;
    f.commission_currency = "USD";
    f.realized_pnl = -3.5;
    return f;
}

TEST_F(InUtc, JournalLayoutsEscapeTheBrokersText) {
    const std::vector<journal::Entry> entries{entry()};
    const std::string table = render_journal(entries, JournalFormat::Table);
    EXPECT_EQ(table,
              "TIME                 KIND         ACCOUNT     OUTCOME    ORDER       REQUEST / REASON\n"
              "2024-01-02 15:15:00  place        DU1         rejected   42          LIMIT BUY 100 AAPL @ 190.00 DAY "
              "\u2014 price, \"band\"\\x1b[31m\n");
    EXPECT_EQ(render_journal(entries, JournalFormat::Csv),
              "time,kind,client_ref,broker,account,summary,outcome,order_id,reason,source\n"
              "2024-01-02T15:15:00Z,place,cv1,ibkr,DU1,LIMIT BUY 100 AAPL @ 190.00 DAY,rejected,42,"
              "\"price, \"\"band\"\"\\x1b[31m\",reply\n");
    const std::string json = render_journal(entries, JournalFormat::Json);
    EXPECT_NE(json.find("\"request\": {\n      \"symbol\": \"AAPL\",\n      \"quantity\": 100.0\n    }"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"reason\": \"price, \\\"band\\\"\\u001b[31m\""), std::string::npos) << json;
    // The keys are camelCase, as in every other JSON document.
    for (const char* key : {"\"timeMs\": ", "\"clientRef\": \"cv1\"", "\"accountId\": \"DU1\"", "\"parentId\": null",
                            "\"targetOrderId\": null", "\"orderId\": \"42\"", "\"final\": false"})
        EXPECT_NE(json.find(key), std::string::npos) << key << "\n" << json;
    for (const char* key : {"time_ms", "client_ref", "account_id", "parent_id", "target_order_id", "order_id"})
        EXPECT_EQ(json.find(fmt::format("\"{}\"", key)), std::string::npos) << key << "\n" << json;
    EXPECT_EQ(render_journal({}, JournalFormat::Table), "No journal entries.\n");
}

// The 8-bit control introducer (U+009B, CSI) starts a sequence on a terminal as ESC [ does,
// and so does a lone byte 0x9b on one reading 8-bit controls: neither reaches the output.
TEST_F(InUtc, TheReportsEscapeEightBitControls) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"C1 CSI", "band\u009b31m", "band\\u009b31m"},
        {"a lone byte 0x9b", "band\x9b" "31m", "band\uFFFD31m"},
        {"wide text as it came", "pri\u00e9x \u2014", "pri\u00e9x \u2014"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal::Entry e = entry();
        e.outcomes.back().reason = c.text;
        const std::string table = render_journal({e}, JournalFormat::Table);
        EXPECT_NE(table.find("\u2014 " + c.shown + "\n"), std::string::npos) << table;
        const std::string csv = render_journal({e}, JournalFormat::Csv);
        EXPECT_NE(csv.find(",42," + c.shown + ",reply\n"), std::string::npos) << csv;
        Fill f = fill();
        f.symbol = c.text;
        const std::string fills = render_fills({f}, JournalFormat::Table);
        EXPECT_NE(fills.find(c.shown), std::string::npos) << fills;
        if (c.text != c.shown) {
            EXPECT_EQ(table.find(c.text), std::string::npos) << table;
        }
    }
}

// An entry an older version wrote, its request in that version's own keys, is shown in the one
// request form.
TEST_F(InUtc, AnOldPlaceEntryIsShownInTheOneRequestForm) {
    journal::Entry old = entry();
    old.intent.request_json =
        R"({"symbol":"AAPL","side":"BUY","quantity":100,"type":"LIMIT","price":190,"time_in_force":"DAY",)"
        R"("position_effect":null,"instrument_id":null,"stop_price":null})";
    const std::string json = render_journal({old}, JournalFormat::Json);
    for (const char* part : {"\"timeInForce\": \"DAY\"", "\"limitPrice\": 190", "\"clientRef\": \"cv1\""})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    EXPECT_EQ(json.find("time_in_force"), std::string::npos) << json;
}

TEST_F(InUtc, FillLayouts) {
    const std::vector<Fill> fills{fill()};
    EXPECT_EQ(render_fills(fills, JournalFormat::Table),
              "TIME                 SIDE         QTY  SYMBOL           PRICE    COMMISSION      REALIZED  ACCOUNT     "
              "EXECUTION\n"
              "2024-01-02 15:15:00  BUY          100  AAPL          189.9800      1.00 USD         -3.50  DU1         "
              "0001.01\n");
    EXPECT_EQ(render_fills(fills, JournalFormat::Csv),
              "time,account,symbol,side,quantity,price,commission,commission_currency,realized_pnl,order_id,"
              "execution_id,order_ref\n"
              "2024-01-02T15:15:00Z,DU1,AAPL,BUY,100,189.98,1,USD,-3.5,42,0001.01,\n");
    const std::string json = render_fills(fills, JournalFormat::Json);
    EXPECT_NE(json.find("\"commission\": 1.0,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"orderRef\": null"), std::string::npos) << json;
}

TEST(JournalCli, TheProgramReadsTheConfiguredJournal) {
    testing::TempDir dir("journal-cli");
    const auto db = (dir.path() / "state" / "journal.db").string();
    const auto config = dir.path() / "config.toml";
    {
        std::ofstream(config) << "[broker]\nbase_url = \"https://dx.example\"\n[journal]\npath = \"" << db << "\"\n";
        auto j = journal::Journal::open(db).value();
        journal::Entry e = entry();
        e.intent.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        auto ids = j->record_intents({e.intent}).value();
        ASSERT_TRUE(j->record_outcome(ids[0], e.outcomes[0]));
        Fill f = fill();
        f.time_ms = e.intent.time_ms;
        ASSERT_TRUE(j->record_fills({f}));
    }
    const std::vector<testing::EnvChange> env{{"HOME", dir.path().string()}};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {CORVANE_CLI_PATH, "-c", config.string()});
        return testing::run_captured(dir.path(), args, env);
    };
    const auto journal = run({"journal", "--csv"});
    EXPECT_EQ(journal.status, 0) << journal.err;
    EXPECT_NE(journal.out.find(",place,cv1,ibkr,DU1,LIMIT BUY 100 AAPL @ 190.00 DAY,rejected,42,"), std::string::npos)
        << journal.out;
    const auto fills = run({"fills", "--json"});
    EXPECT_EQ(fills.status, 0) << fills.err;
    EXPECT_NE(fills.out.find("\"executionId\": \"0001.01\""), std::string::npos) << fills.out;
    // Nothing after a time in the future.
    const auto later = run({"journal", "--since", "2999-01-01"});
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.out, "No journal entries.\n");
    const auto bad = run({"journal", "--since", "noon"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("invalid --since \"noon\""), std::string::npos) << bad.err;
    const auto both = run({"fills", "--json", "--csv"});
    EXPECT_EQ(both.status, 2);

    std::ofstream(config) << "[broker]\nbase_url = \"https://dx.example\"\n[journal]\nenabled = false\n";
    const auto off = run({"fills"});
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(off.err, "The order journal is switched off ([journal] enabled = false)\n");
}

}  // namespace
}  // namespace corvane::cli
