#pragma once
// The order journal on disk: an SQLite database in WAL mode, so a terminal and a command line
// can use one file at once. Every write is its own transaction. Intents are committed with
// synchronous=FULL: once record_intents returns, the record survives a power loss. Outcomes and
// fills are committed without a sync of their own (they survive a crash of the program; the
// next intent syncs them, and reconciliation would tell them again). Only prepared statements
// touch the file; no SQL is ever built from a value.
//
// One Journal is one connection, safe to call from several threads (calls are serialised).

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "error.h"
#include "journal/records.h"
#include "types.h"

namespace corvane::journal {

// The schema this build writes; older files are migrated when opened.
inline constexpr int kSchemaVersion = 3;

class Journal {
public:
    // Opens (creating it, its folders 0700 and the file 0600) and migrates the journal at
    // `path`. A file of a newer schema than kSchemaVersion is refused, never changed.
    static Result<std::unique_ptr<Journal>> open(const std::string& path);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& path() const { return path_; }
    Result<int> schema_version();

    // Writes the intents in one durable transaction and returns their entry ids in order. A
    // parent_id of -(i+1) names the i-th intent of the same call (a bracket's entry).
    Result<std::vector<std::int64_t>> record_intents(const std::vector<Intent>& intents);
    Status record_outcome(std::int64_t entry_id, const OutcomeRecord& outcome);
    // Writes the fills in one transaction; the answer is how many execution ids were new. A
    // fill seen again fills in what the earlier sight lacked (IBKR's commission comes in a
    // later message) and changes nothing else.
    Result<std::size_t> record_fills(const std::vector<Fill>& fills);

    // Entries created at or after `since_ms`, oldest first, with their outcomes.
    Result<std::vector<Entry>> entries(std::int64_t since_ms);
    // Entries since `since_ms` that are not final (Entry::open): reconciliation's to follow.
    Result<std::vector<Entry>> open_entries(std::int64_t since_ms);
    // Of those, the ones whose outcome is not known (Entry::unsettled).
    Result<std::vector<Entry>> unsettled(std::int64_t since_ms);
    // Fills executed at or after `since_ms`, newest first.
    Result<std::vector<Fill>> fills(std::int64_t since_ms);

private:
    struct Statements;
    Journal(std::string path, sqlite3* db);
    Status prepare();
    Status exec(const char* sql);
    Result<bool> write_fill(const Fill& fill);
    bool step_done(sqlite3_stmt* s);
    Error fault(std::string_view what) const;
    enum class Which { All, Open, Unsettled };
    Result<std::vector<Entry>> select_entries(std::int64_t since_ms, Which which);

    std::string path_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> st_;
    std::mutex mutex_;
};

// Applies the migrations from the file's version up to `target` inside one transaction.
// Exposed for the tests of the migration path (which make a file of an older version).
Status migrate(sqlite3* db, int target = kSchemaVersion);

}  // namespace corvane::journal
