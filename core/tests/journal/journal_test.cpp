// The journal file itself: schema and migration, what is written reads back, fills once per
// execution, and two processes writing at once.

#include "journal/journal.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::journal {
namespace {

using orders::OutcomeKind;

// Only the reference and the time vary, so tests tell entries apart by client_ref and select them
// by time. The parent is left unset; a test that needs a bracket leg changes kind and parent_id on
// the returned value.
Intent place(std::string ref, std::int64_t t) {
    Intent in;
    in.kind = EntryKind::Place;
    in.client_ref = std::move(ref);
    in.account_id = "DU123";
    in.broker = "IBKR";
    in.symbol = "AAPL";
    in.summary = "LIMIT BUY 100 AAPL @ 190.00 DAY";
    in.request_json = R"({"symbol":"AAPL"})";
    in.time_ms = t;
    return in;
}

// The execution id is what marks two fills as the same one. Commission, its currency, the order
// reference and the realized profit stay unset, so a test can supply them in a later sight of the
// same execution.
Fill fill(std::string exec, double qty = 100, double price = 189.98) {
    Fill f;
    f.execution_id = std::move(exec);
    f.order_id = "7";
    f.account_id = "DU123";
    f.symbol = "AAPL";
    f.side = "BUY";
    f.quantity = qty;
    f.price = price;
    f.time_ms = 1'700'000'000'000;
    return f;
}

// A raw connection for looking at the file from outside the Journal.
struct Raw {
    sqlite3* db = nullptr;
    // EXPECT, because an ASSERT returns from its function and cannot be used in a constructor.
    // sqlite3_open makes a missing file but not its folders.
    explicit Raw(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
    ~Raw() { sqlite3_close(db); }
    // Gives the first column of the first row. A statement that does not prepare, a result without
    // rows and a NULL all give an empty string, so a comparison with a non-empty value fails in
    // each case.
    std::string text(const char* sql) {
        sqlite3_stmt* s = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
            sqlite3_column_text(s, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // Runs on every path, as finalizing a null statement does nothing. A statement left open
        // would make sqlite3_close refuse to close the connection.
        sqlite3_finalize(s);
        return out;
    }
    // The ASSERT returns from this helper alone: after a failed statement the calling test is
    // marked failed but goes on.
    void exec(const char* sql) {
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    }
};

class JournalFile : public ::testing::Test {
protected:
    testing::TempDir dir{"journal"};
    // Must come after dir, which its initializer reads. Nothing here makes the two folders in
    // between, so Journal::open has to create them.
    std::string path = (dir.path() / "state" / "corvane" / "journal.db").string();
};

TEST_F(JournalFile, NewFileIsPrivateWalAndAtTheCurrentSchema) {
    auto j = Journal::open(path);
    ASSERT_TRUE(j) << j.error().display();
    EXPECT_EQ((*j)->schema_version().value_or(-1), kSchemaVersion);
    ASSERT_TRUE((*j)->record_intents({place("r1", 1)}));  // makes the WAL file
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Checked while j is still open, because SQLite normally removes the -wal file when the last
    // connection closes.
    ASSERT_EQ(::stat((path + "-wal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.path() / "state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // WAL mode is stored in the database file, so a separate connection reports it too.
    Raw raw(path);
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
}

TEST_F(JournalFile, AWiderModeOfAnExistingFileIsNarrowed) {
    // The returned journal is not kept, so the mode is changed between two separate opens.
    ASSERT_TRUE(Journal::open(path));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(Journal::open(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(JournalFile, MigratesAVersionOneFileKeepingItsRecords) {
    // The file is made with plain SQLite here, which needs its folder to exist already.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        Raw raw(path);
        // The second argument is the version to stop at, which gives a genuine version 1 file to
        // start from.
        ASSERT_TRUE(migrate(raw.db, 1));
        EXPECT_EQ(raw.text("PRAGMA user_version"), "1");
        raw.exec("INSERT INTO entries(created_ms, kind, client_ref, account_id, symbol, summary, request) "
                 "VALUES(5, 'place', 'old-ref', 'DU1', 'MSFT', 'MARKET BUY 1 MSFT DAY', '{}')");
        // The tables are empty, so the two entries get ids 1 and 2, and the outcomes refer to them
        // by those numbers.
        raw.exec("INSERT INTO outcomes(entry_id, time_ms, kind, order_id, reason, source) "
                 "VALUES(1, 6, 'unknown', NULL, 'timed out', 'reply')");
        raw.exec("INSERT INTO entries(created_ms, kind, client_ref, account_id, symbol, summary, request) "
                 "VALUES(7, 'place', 'refused-ref', 'DU1', 'MSFT', 'MARKET BUY 1 MSFT DAY', '{}')");
        raw.exec("INSERT INTO outcomes(entry_id, time_ms, kind, order_id, reason, source) "
                 "VALUES(2, 8, 'refused', NULL, 'over the limit', 'reply')");
    }
    auto j = Journal::open(path);
    ASSERT_TRUE(j) << j.error().display();
    EXPECT_EQ((*j)->schema_version().value_or(-1), kSchemaVersion);
    auto entries = (*j)->entries(0);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    const Entry& e = entries->front();
    EXPECT_EQ(e.intent.client_ref, "old-ref");
    // A refusal written by version 1 is final after the migration; the unknown one stays open.
    EXPECT_TRUE((*entries)[1].last()->final);
    EXPECT_FALSE(e.last()->final);
    // Of the two entries only old-ref counts as open, since the last outcome of the other one is
    // final.
    EXPECT_EQ((*j)->open_entries(0).value().size(), 1u);
    EXPECT_EQ(e.intent.broker, "");  // the column version 2 added
    EXPECT_FALSE(e.intent.parent_id);
    ASSERT_EQ(e.outcomes.size(), 1u);
    EXPECT_EQ(e.outcomes[0].kind, OutcomeKind::Unknown);
    EXPECT_EQ(e.outcomes[0].reason, "timed out");
    EXPECT_TRUE(e.unsettled());
    // What version 2 added works on the migrated file.
    EXPECT_EQ((*j)->record_fills({fill("e1")}).value_or(0), 1u);
    // Opening again migrates nothing more.
    j->reset();
    auto again = Journal::open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->entries(0).value().size(), 2u);
}

TEST_F(JournalFile, ANewerSchemaIsRefusedAndLeftAsItIs) {
    ASSERT_TRUE(Journal::open(path));
    {
        Raw raw(path);
        // Changes only the version number in the file header; the tables stay as the first open
        // made them.
        raw.exec("PRAGMA user_version = 99");
    }
    auto j = Journal::open(path);
    ASSERT_FALSE(j);
    EXPECT_NE(j.error().display().find("newer"), std::string::npos) << j.error().display();
    Raw raw(path);
    EXPECT_EQ(raw.text("PRAGMA user_version"), "99");
}

TEST_F(JournalFile, IntentsOutcomesAndBracketParentsReadBack) {
    auto j = Journal::open(path).value();
    Intent entry = place("ref-1", 100);
    Intent tp = place("ref-1-tp", 100);
    tp.kind = EntryKind::BracketLeg;
    // A leg cannot know its parent's row id before the insert. The -1 is resolved within the
    // batch: written together with entry, the leg reads back with ids[0] as its parent.
    tp.parent_id = -1;
    // Text that would break SQL built by pasting goes in and out unchanged.
    Intent odd = place("x'); DROP TABLE entries; --", 200);
    odd.summary = "quote ' \" and \\ and \n newline";
    auto ids = j->record_intents({entry, tp});
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 2u);
    auto odd_id = j->record_intents({odd});
    ASSERT_TRUE(odd_id);
    ASSERT_TRUE(j->record_outcome((*ids)[0], {.kind = OutcomeKind::Unknown, .order_id = std::nullopt,
                                              .reason = "no answer", .time_ms = 101, .source = OutcomeSource::Reply, .final = false}));
    // Outcomes are added, not replaced: the entry keeps both, and the last one decides that it is
    // settled. The order id 42 comes from this one, as the first had none.
    ASSERT_TRUE(j->record_outcome((*ids)[0], {.kind = OutcomeKind::Accepted, .order_id = "42", .reason = "",
                                              .time_ms = 150, .source = OutcomeSource::Reconciled, .final = false}));
    ASSERT_TRUE(j->record_outcome((*ids)[1], {.kind = OutcomeKind::Unknown, .order_id = std::nullopt,
                                              .reason = "", .time_ms = 101, .source = OutcomeSource::Reply, .final = false}));

    auto all = j->entries(0).value();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].intent.summary, entry.summary);
    EXPECT_EQ(all[0].intent.request_json, entry.request_json);
    EXPECT_EQ(all[0].outcomes.size(), 2u);
    EXPECT_EQ(all[0].order_id(), "42");
    EXPECT_EQ(all[0].last()->source, OutcomeSource::Reconciled);
    EXPECT_FALSE(all[0].unsettled());
    EXPECT_EQ(all[1].intent.parent_id, (*ids)[0]);
    EXPECT_EQ(all[1].intent.kind, EntryKind::BracketLeg);
    EXPECT_EQ(all[2].intent.client_ref, odd.client_ref);
    EXPECT_EQ(all[2].intent.summary, odd.summary);

    auto open = j->unsettled(0).value();
    ASSERT_EQ(open.size(), 2u);  // the leg still unknown, the odd one without any outcome
    EXPECT_EQ(open[0].intent.client_ref, "ref-1-tp");
    EXPECT_EQ(open[1].intent.client_ref, odd.client_ref);
    // The entries were created at 100, 100 and 200, so only the last is counted; the outcome
    // recorded at 150 does not bring its entry in.
    EXPECT_EQ(j->entries(150).value().size(), 1u);  // since: by creation time
}

TEST_F(JournalFile, AFillIsKeptOnceAndLaterSightsOnlyFillInWhatWasMissing) {
    auto j = Journal::open(path).value();
    Fill first = fill("0001.01");
    // The fallback 9 differs from the expected count, so an error cannot pass as a result.
    EXPECT_EQ(j->record_fills({first}).value_or(9), 1u);
    Fill again = fill("0001.01", 50, 1.0);  // a conflicting copy changes nothing it had
    again.commission = 1.25;
    again.commission_currency = "USD";
    again.order_ref = "ref-1";
    // The count covers newly stored fills only: 0001.01 is known already and 0002.01 is new, which
    // gives 1.
    EXPECT_EQ(j->record_fills({again, fill("0002.01")}).value_or(9), 1u);
    auto fills = j->fills(0).value();
    ASSERT_EQ(fills.size(), 2u);
    // Both fills have the same time, so the test does not rely on their order.
    const auto& kept = fills[0].execution_id == "0001.01" ? fills[0] : fills[1];
    EXPECT_EQ(kept.quantity, 100);
    EXPECT_EQ(kept.price, 189.98);
    EXPECT_EQ(kept.commission, 1.25);
    EXPECT_EQ(kept.commission_currency, "USD");
    EXPECT_EQ(kept.order_ref, "ref-1");
    EXPECT_FALSE(kept.realized_pnl);
    // A later commission does not replace the first one.
    Fill third = fill("0001.01");
    third.commission = 9.0;
    ASSERT_TRUE(j->record_fills({third}));
    const auto after = j->fills(0).value();
    for (const Fill& f : after) {
        if (f.execution_id == "0001.01") {
            EXPECT_EQ(f.commission, 1.25);
        }
    }

    // A price first not told (0) is filled in by a later sight, and kept once told.
    ASSERT_TRUE(j->record_fills({fill("0003.01", 50, 0.0)}));
    ASSERT_TRUE(j->record_fills({fill("0003.01", 50, 191.37)}));
    // Both sights arrive in one batch, and neither the 0 nor the 191.5 may replace the 191.37
    // already told.
    ASSERT_TRUE(j->record_fills({fill("0003.01", 50, 0.0), fill("0003.01", 50, 191.5)}));
    const auto priced = j->fills(0).value();
    const auto told = std::ranges::find(priced, std::string("0003.01"), &Fill::execution_id);
    ASSERT_NE(told, priced.end());
    EXPECT_EQ(told->price, 191.37);
}

TEST_F(JournalFile, FillsComeNewestFirst) {
    auto j = Journal::open(path).value();
    Fill a = fill("a"), b = fill("b"), c = fill("c");
    a.time_ms = 300;
    b.time_ms = 100;
    c.time_ms = 200;
    ASSERT_TRUE(j->record_fills({a, b, c}));
    // The times are 300, 100 and 200: the bound of 150 drops b, and the rest come as a, then c,
    // unlike the order they were written in.
    auto fills = j->fills(150).value();
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].execution_id, "a");
    EXPECT_EQ(fills[1].execution_id, "c");
}

TEST_F(JournalFile, TwoProcessesWritingAtOnceLoseNothing) {
    ASSERT_TRUE(Journal::open(path));  // made and migrated once, so both children race on writes only
    constexpr int kEach = 200;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens its own connection after the fork, because a SQLite connection must
            // not be carried across one.
            auto j = Journal::open(path);
            // Test failures noted in a child do not reach the parent, so the child counts them and
            // reports through its exit status.
            int failures = j ? 0 : 1;
            for (int i = 0; j && i < kEach; ++i) {
                // The child's number keeps references and execution ids distinct, such as p0-17
                // and xp1-17. A shared execution id would be stored once and spoil the exact
                // count.
                const std::string ref = "p" + std::to_string(child) + "-" + std::to_string(i);
                if (!(*j)->record_intents({place(ref, i)})) ++failures;
                if (!(*j)->record_fills({fill("x" + ref)})) ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child ended by a signal has no exit status of its own, so WIFEXITED is checked first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto j = Journal::open(path).value();
    // Expects 400. Each child's first intent has time 0, so the lower bound must include its own
    // value.
    EXPECT_EQ(j->entries(0).value().size(), 2u * kEach);
    EXPECT_EQ(j->fills(0).value().size(), 2u * kEach);
}

TEST_F(JournalFile, AFolderInTheWayIsAClearError) {
    std::filesystem::create_directories(path);  // the file's own name is a folder
    auto j = Journal::open(path);
    ASSERT_FALSE(j);
    EXPECT_NE(j.error().display().find("journal"), std::string::npos);
}

}  // namespace
}  // namespace corvane::journal
