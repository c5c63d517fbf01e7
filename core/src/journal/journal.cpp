#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "util/errno_text.h"

namespace corvane::journal {

namespace {

namespace fs = std::filesystem;

// A writer waits this long for another process's transaction before it gives up.
constexpr int kBusyTimeoutMs = 5000;

// Each step takes the schema from version i to i + 1. Version 1: entries and outcomes.
// Version 2: the back end's name, bracket parents and the target order on entries; fills.
// Version 3: whether an outcome is final (refusals and rejections written before are).
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE entries(
  id INTEGER PRIMARY KEY,
  created_ms INTEGER NOT NULL,
  kind TEXT NOT NULL,
  client_ref TEXT NOT NULL,
  account_id TEXT NOT NULL,
  symbol TEXT NOT NULL,
  summary TEXT NOT NULL,
  request TEXT NOT NULL);
CREATE INDEX entries_created ON entries(created_ms);
CREATE INDEX entries_ref ON entries(client_ref);
CREATE TABLE outcomes(
  id INTEGER PRIMARY KEY,
  entry_id INTEGER NOT NULL REFERENCES entries(id),
  time_ms INTEGER NOT NULL,
  kind TEXT NOT NULL,
  order_id TEXT,
  reason TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL);
CREATE INDEX outcomes_entry ON outcomes(entry_id);
)sql",
    R"sql(
ALTER TABLE entries ADD COLUMN broker TEXT NOT NULL DEFAULT '';
ALTER TABLE entries ADD COLUMN parent_id INTEGER REFERENCES entries(id);
ALTER TABLE entries ADD COLUMN target_order_id TEXT;
CREATE TABLE fills(
  execution_id TEXT PRIMARY KEY,
  order_id TEXT,
  client_id INTEGER,
  account_id TEXT NOT NULL,
  symbol TEXT NOT NULL,
  side TEXT NOT NULL,
  quantity REAL NOT NULL,
  price REAL NOT NULL,
  time_ms INTEGER NOT NULL,
  commission REAL,
  commission_currency TEXT,
  realized_pnl REAL,
  order_ref TEXT);
CREATE INDEX fills_time ON fills(time_ms);
)sql",
    R"sql(
ALTER TABLE outcomes ADD COLUMN final INTEGER NOT NULL DEFAULT 0;
UPDATE outcomes SET final = 1 WHERE kind IN ('refused', 'rejected');
)sql",
};
// A new migration must raise kSchemaVersion with it, or the build stops here. Append steps and
// leave old ones alone: files already past a step do not run it again.
static_assert(std::size(kMigrations) == kSchemaVersion);

// user_version as SQL text: an integer from this file, never from input.
constexpr const char* kSetVersion[] = {"PRAGMA user_version = 1", "PRAGMA user_version = 2",
                                       "PRAGMA user_version = 3"};
// Entry i sets version i + 1, matching the migration at the same index.
static_assert(std::size(kSetVersion) == kSchemaVersion);

// Reads the connection's latest error, so call it before another statement runs on the same
// connection and replaces the message. A null db means SQLite could not even allocate the handle.
Error sqlite_error(sqlite3* db, std::string_view what) {
    return Error::io(fmt::format("journal: {}: {}", what, db ? sqlite3_errmsg(db) : "out of memory"));
}

// Owns one prepared statement for as long as the journal lives. Copying is disabled because two
// owners would finalize the same handle twice.
class Stmt {
public:
    Stmt() = default;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    // Finalizing a null handle does nothing, so a statement that was never prepared needs no
    // check.
    ~Stmt() { sqlite3_finalize(s_); }

    // Call once per object: a second call would overwrite the handle without finalizing it. The
    // persistent flag tells SQLite that the statement will be kept and reused many times.
    Status prepare(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr) != SQLITE_OK)
            return std::unexpected(sqlite_error(db, "preparing a statement"));
        return {};
    }
    // Clears the previous run; call before binding.
    sqlite3_stmt* start() {
        // A reset leaves the old bindings in place, so they are cleared separately; otherwise a
        // parameter left unbound would carry the previous row's value. The reset's return code
        // repeats the last run's error and is ignored.
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
        return s_;
    }
    sqlite3_stmt* get() const { return s_; }

private:
    sqlite3_stmt* s_ = nullptr;
};

// Resets the statement when the scope ends, so its read lock is released.
struct ResetOnExit {
    sqlite3_stmt* s;
    ~ResetOnExit() { sqlite3_reset(s); }
};

// SQLITE_TRANSIENT makes SQLite take its own copy, so the text may go away before the statement is
// stepped. Parameter numbers start at 1, while column numbers in the readers below start at 0.
void bind_text(sqlite3_stmt* s, int i, std::string_view text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
// An absent value is stored as NULL, not as an empty text. The fill update depends on this: its
// COALESCE calls fill in NULL columns and keep everything else.
void bind_opt_text(sqlite3_stmt* s, int i, const std::optional<std::string>& text) {
    if (text) bind_text(s, i, *text);
    else sqlite3_bind_null(s, i);
}
void bind_opt_double(sqlite3_stmt* s, int i, const std::optional<double>& v) {
    if (v) sqlite3_bind_double(s, i, *v);
    else sqlite3_bind_null(s, i);
}

// The text is fetched before its length, since sqlite3_column_bytes then counts the bytes of that
// UTF-8 form. NULL becomes an empty string; use the optional variant where the difference matters.
std::string column_text(sqlite3_stmt* s, int i) {
    const auto* p = sqlite3_column_text(s, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}
std::optional<std::string> column_opt_text(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return column_text(s, i);
}
// The type is checked first because sqlite3_column_double returns 0.0 for NULL, which would turn
// an unknown commission into a free trade.
std::optional<double> column_opt_double(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(s, i);
}
std::optional<std::int64_t> column_opt_int(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(s, i);
}

// Compares against the same texts record_outcome writes, so writing and reading cannot drift
// apart. A text that matches none of the three reads as Unknown.
orders::OutcomeKind parse_outcome_kind(std::string_view text) {
    for (auto k : {orders::OutcomeKind::Accepted, orders::OutcomeKind::Refused, orders::OutcomeKind::Rejected})
        if (orders::outcome_kind_text(k) == text) return k;
    return orders::OutcomeKind::Unknown;
}

// Creates the journal's folders (0700) and the file itself (0600) before SQLite opens it: the
// WAL and shared-memory files SQLite adds take the database file's mode.
Status create_private_file(const std::string& path) {
    // Makes each level in turn: for "/a/b/j.db" it tries "/", "/a" and "/a/b". A level that exists
    // is accepted with the mode it has. A bare file name has no parent and skips the loop.
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        fs::path at;
        for (const auto& part : parent) {
            at /= part;
            if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(Error::io(fmt::format("journal: cannot create {}: {}", at.string(),
                                                             util::errno_text(errno))));
        }
    }
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. Without
    // O_TRUNC an existing journal keeps its contents.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(Error::io(fmt::format("journal: cannot open {}: {}", path, util::errno_text(errno))));
    // An older file made with a wider mode is narrowed.
    struct stat st {};
    // The mask 077 picks out the group and other bits: 0644 & 077 is 044, so that file is narrowed
    // to 0600, while 0600 gives 0 and is left alone.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    ::close(fd);
    return {};
}

}  // namespace

// The connection's statements, shared by all calls. Each holds one run at a time, so the journal's
// mutex must be held from start() until the reset.
struct Journal::Statements {
    Stmt begin, begin_read, commit, rollback;
    Stmt sync_full, sync_normal;
    Stmt insert_entry, insert_outcome;
    Stmt insert_fill, update_fill;
    Stmt select_entries, select_outcomes, select_fills;
    Stmt version;
};

Journal::Journal(std::string path, sqlite3* db)
    : path_(std::move(path)), db_(db), st_(std::make_unique<Statements>()) {}

Journal::~Journal() {
    st_.reset();  // statements before the connection
    // sqlite3_close refuses to close a connection that still has unfinalized statements, which
    // would leak it. A null handle is accepted.
    sqlite3_close(db_);
}

Error Journal::fault(std::string_view what) const { return sqlite_error(db_, what); }

// For SQL that is run once and returns no rows of interest. SQLite allocates the message, so it is
// copied into the error before sqlite3_free releases it.
Status Journal::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        Error e = Error::io(fmt::format("journal {}: {}", path_, message ? message : sqlite3_errmsg(db_)));
        sqlite3_free(message);
        return std::unexpected(std::move(e));
    }
    return {};
}

// Runs the missing steps in one transaction, so the file ends at the target version or stays as it
// was. A target below the file's version changes nothing; there are no downward steps.
Status migrate(sqlite3* db, int target) {
    if (target < 0 || target > kSchemaVersion)
        return std::unexpected(Error::io(fmt::format("journal: no schema version {}", target)));
    auto run = [db](const char* sql) -> Status {
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            Error e = Error::io(fmt::format("journal: migrating: {}", message ? message : sqlite3_errmsg(db)));
            sqlite3_free(message);
            return std::unexpected(std::move(e));
        }
        return {};
    };
    // IMMEDIATE: a second process opening the file at the same time waits, then sees the new
    // version and has nothing to do.
    if (auto begun = run("BEGIN IMMEDIATE"); !begun) return begun;
    sqlite3_stmt* s = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    Status result;
    if (version < 0) {
        result = std::unexpected(sqlite_error(db, "reading the schema version"));
    } else if (version > kSchemaVersion) {
        result = std::unexpected(Error::io(fmt::format(
            "journal: the file has schema version {}, newer than this program's {}; it is left as it is",
            version, kSchemaVersion)));
    } else {
        // From version 1 to target 3 this runs kMigrations[1], sets version 2, runs kMigrations[2]
        // and sets version 3. The version is part of the transaction, so a rollback undoes it
        // along with the tables.
        for (int v = version; v < target && result; ++v) {
            result = run(kMigrations[v]);
            if (result) result = run(kSetVersion[v]);
        }
    }
    // The first error is the one returned; the rollback's own result is dropped so it cannot hide
    // the cause.
    if (!result) {
        (void)run("ROLLBACK");
        return result;
    }
    return run("COMMIT");
}

// On any failure the local owner closes the connection on the way out, so the caller gets either a
// fully prepared journal or an error.
Result<std::unique_ptr<Journal>> Journal::open(const std::string& path) {
    if (auto created = create_private_file(path); !created) return std::unexpected(created.error());
    sqlite3* db = nullptr;
    // No create flag is given, because the file was made above with its private mode. NOMUTEX
    // turns off SQLite's own connection lock; the journal's mutex does that work.
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Takes ownership before rc is checked: SQLite usually hands back a handle even when opening
    // fails, and it must still be closed and can supply the error text.
    std::unique_ptr<Journal> journal(new Journal(path, db));
    if (rc != SQLITE_OK) return std::unexpected(journal->fault(fmt::format("opening {}", path)));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    // foreign_keys is off by default in SQLite and applies per connection, so it is set at each
    // open. It has no effect inside a transaction and therefore comes before the migration.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON"}) {
        if (auto done = journal->exec(pragma); !done) return std::unexpected(done.error());
    }
    // Must come before prepare(), whose statements name columns and a table that later migrations
    // add.
    if (auto migrated = migrate(db, kSchemaVersion); !migrated)
        return std::unexpected(Error::io(fmt::format("{} ({})", migrated.error().display(), path)));
    if (auto prepared = journal->prepare(); !prepared) return std::unexpected(prepared.error());
    return journal;
}

Status Journal::prepare() {
    Statements& s = *st_;
    // Parameter numbers are a contract with the binding code. insert_fill and update_fill share
    // one numbering so that a single binder serves both. The update keeps what is stored and fills
    // gaps: a commission of 1.2 stays, a NULL one takes the new value, and the price is replaced
    // only while the stored one is not above zero. Quantity, side, symbol, account and time are
    // left as first written.
    const std::pair<Stmt*, const char*> all[] = {
        {&s.begin, "BEGIN IMMEDIATE"},
        {&s.begin_read, "BEGIN"},
        {&s.sync_full, "PRAGMA synchronous = FULL"},
        {&s.sync_normal, "PRAGMA synchronous = NORMAL"},
        {&s.commit, "COMMIT"},
        {&s.rollback, "ROLLBACK"},
        {&s.insert_entry,
         "INSERT INTO entries(created_ms, kind, client_ref, account_id, symbol, summary, request, broker, "
         "parent_id, target_order_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"},
        {&s.insert_outcome,
         "INSERT INTO outcomes(entry_id, time_ms, kind, order_id, reason, source, final) "
         "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
        {&s.insert_fill,
         "INSERT INTO fills(execution_id, order_id, client_id, account_id, symbol, side, quantity, price, time_ms, "
         "commission, commission_currency, realized_pnl, order_ref) "
         "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT(execution_id) DO NOTHING"},
        {&s.update_fill,
         "UPDATE fills SET order_id = COALESCE(order_id, ?2), client_id = COALESCE(client_id, ?3), "
         "price = CASE WHEN price > 0 THEN price ELSE ?8 END, "
         "commission = COALESCE(commission, ?10), commission_currency = COALESCE(commission_currency, ?11), "
         "realized_pnl = COALESCE(realized_pnl, ?12), order_ref = COALESCE(order_ref, ?13) "
         "WHERE execution_id = ?1"},
        {&s.select_entries,
         "SELECT id, created_ms, kind, client_ref, account_id, symbol, summary, request, broker, parent_id, "
         "target_order_id FROM entries WHERE created_ms >= ?1 ORDER BY id"},
        {&s.select_outcomes,
         "SELECT o.entry_id, o.time_ms, o.kind, o.order_id, o.reason, o.source, o.final FROM outcomes o "
         "JOIN entries e ON e.id = o.entry_id WHERE e.created_ms >= ?1 ORDER BY o.id"},
        {&s.select_fills,
         "SELECT execution_id, order_id, client_id, account_id, symbol, side, quantity, price, time_ms, commission, "
         "commission_currency, realized_pnl, order_ref FROM fills WHERE time_ms >= ?1 "
         "ORDER BY time_ms DESC, execution_id DESC"},
        {&s.version, "PRAGMA user_version"},
    };
    // Stops at the first failure. The statements already prepared are finalized when the journal
    // is destroyed.
    for (const auto& [stmt, sql] : all)
        if (auto ok = stmt->prepare(db_, sql); !ok) return ok;
    return {};
}

Result<int> Journal::schema_version() {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = st_->version.start();
    // The result column is read before this guard resets the statement at the end of the scope.
    ResetOnExit reset{s};
    if (sqlite3_step(s) != SQLITE_ROW) return std::unexpected(fault("reading the schema version"));
    return sqlite3_column_int(s, 0);
}

// Writes the whole batch or nothing and returns the new ids in the order of the intents, so a
// bracket's parent and children are recorded together. An empty batch commits an empty transaction
// and returns no ids.
Result<std::vector<std::int64_t>> Journal::record_intents(const std::vector<Intent>& intents) {
    std::lock_guard lock(mutex_);
    // Set on each call because record_outcome and record_fills leave the connection at NORMAL. It
    // has to precede BEGIN: SQLite does not allow this setting to change inside a transaction.
    if (!step_done(st_->sync_full.start())) return std::unexpected(fault("asking for a durable commit"));
    if (!step_done(st_->begin.start())) return std::unexpected(fault("starting a transaction"));
    std::vector<std::int64_t> ids;
    ids.reserve(intents.size());
    for (const Intent& in : intents) {
        sqlite3_stmt* s = st_->insert_entry.start();
        sqlite3_bind_int64(s, 1, in.time_ms);
        bind_text(s, 2, entry_kind_text(in.kind));
        bind_text(s, 3, in.client_ref);
        bind_text(s, 4, in.account_id);
        bind_text(s, 5, in.symbol);
        bind_text(s, 6, in.summary);
        bind_text(s, 7, in.request_json);
        bind_text(s, 8, in.broker);
        // A negative parent_id points into this batch, counted from 1: -1 is ids[0] and -2 is
        // ids[1]. The parent must come earlier in the list, as its id has to exist already. A
        // positive value is an existing entry's id and is stored as given; zero, or a negative
        // value beyond the rows written so far, is stored as NULL.
        if (in.parent_id && *in.parent_id < 0 && static_cast<std::size_t>(-*in.parent_id) <= ids.size())
            sqlite3_bind_int64(s, 9, ids[static_cast<std::size_t>(-*in.parent_id - 1)]);
        else if (in.parent_id && *in.parent_id > 0)
            sqlite3_bind_int64(s, 9, *in.parent_id);
        else
            sqlite3_bind_null(s, 9);
        bind_opt_text(s, 10, in.target_order_id);
        if (!step_done(s)) {
            // The error is captured before the rollback, which would replace the connection's
            // message with its own.
            Error e = fault("writing an order record");
            step_done(st_->rollback.start());
            return std::unexpected(std::move(e));
        }
        // entries.id is an INTEGER PRIMARY KEY and so is the rowid itself. Read it before the next
        // insert changes it.
        ids.push_back(sqlite3_last_insert_rowid(db_));
    }
    // A failed commit can leave the transaction open, and the next BEGIN would then fail, so it is
    // rolled back explicitly.
    if (!step_done(st_->commit.start())) {
        Error e = fault("committing an order record");
        step_done(st_->rollback.start());
        return std::unexpected(std::move(e));
    }
    return ids;
}

// Adds a row and leaves earlier outcomes alone, so an entry can gather several over time. The
// single insert is its own transaction. With foreign keys on, an entry_id that does not exist is
// refused.
Status Journal::record_outcome(std::int64_t entry_id, const OutcomeRecord& outcome) {
    std::lock_guard lock(mutex_);
    // Not synced on its own: the next intent's durable commit syncs it too, and an outcome lost
    // to a power cut is settled again by reconciliation.
    if (!step_done(st_->sync_normal.start())) return std::unexpected(fault("setting the commit mode"));
    sqlite3_stmt* s = st_->insert_outcome.start();
    ResetOnExit reset{s};
    sqlite3_bind_int64(s, 1, entry_id);
    sqlite3_bind_int64(s, 2, outcome.time_ms);
    bind_text(s, 3, orders::outcome_kind_text(outcome.kind));
    bind_opt_text(s, 4, outcome.order_id);
    bind_text(s, 5, outcome.reason);
    bind_text(s, 6, outcome_source_text(outcome.source));
    sqlite3_bind_int(s, 7, outcome.final ? 1 : 0);
    if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(fault("writing an order's outcome"));
    return {};
}

// Runs a statement that should return no rows and resets it at once, which frees it for the next
// start(). A row counts as failure here, just as an error does. The bindings stay until start()
// clears them.
bool Journal::step_done(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

// Returns how many fills were new, not how many were given: three fills of which one is already
// stored give 2. One failed write undoes the whole batch.
Result<std::size_t> Journal::record_fills(const std::vector<Fill>& fills) {
    std::lock_guard lock(mutex_);
    // As outcomes: the broker tells every fill again at the next connect.
    if (!step_done(st_->sync_normal.start())) return std::unexpected(fault("setting the commit mode"));
    if (!step_done(st_->begin.start())) return std::unexpected(fault("starting a transaction"));
    std::size_t added = 0;
    for (const Fill& f : fills) {
        auto written = write_fill(f);
        if (!written) {
            step_done(st_->rollback.start());
            return std::unexpected(written.error());
        }
        // False means that the execution was known and its row was merged, which is still a
        // success.
        if (*written) ++added;
    }
    if (!step_done(st_->commit.start())) {
        Error e = fault("committing fills");
        step_done(st_->rollback.start());
        return std::unexpected(std::move(e));
    }
    return added;
}

// Inserts the fill, or completes the stored row when its execution id is already there; true means
// inserted. It takes no lock and starts no transaction, so the caller must hold both, as
// record_fills does.
Result<bool> Journal::write_fill(const Fill& fill) {
    // Binds all thirteen values for either statement. The update leaves some numbers unused, but
    // since it names ?13, SQLite accepts every number up to that.
    auto bind_all = [&fill](sqlite3_stmt* s) {
        bind_text(s, 1, fill.execution_id);
        bind_opt_text(s, 2, fill.order_id);
        if (fill.client_id) sqlite3_bind_int64(s, 3, *fill.client_id);
        else sqlite3_bind_null(s, 3);
        bind_text(s, 4, fill.account_id);
        bind_text(s, 5, fill.symbol);
        bind_text(s, 6, fill.side);
        sqlite3_bind_double(s, 7, fill.quantity);
        sqlite3_bind_double(s, 8, fill.price);
        sqlite3_bind_int64(s, 9, fill.time_ms);
        bind_opt_double(s, 10, fill.commission);
        bind_opt_text(s, 11, fill.commission_currency);
        bind_opt_double(s, 12, fill.realized_pnl);
        bind_opt_text(s, 13, fill.order_ref);
    };
    sqlite3_stmt* ins = st_->insert_fill.start();
    bind_all(ins);
    const int rc = sqlite3_step(ins);
    sqlite3_reset(ins);
    if (rc != SQLITE_DONE) return std::unexpected(fault("writing a fill"));
    // On a conflict the insert does nothing, still ends with SQLITE_DONE and reports zero changes,
    // which is how a known execution is recognized.
    if (sqlite3_changes(db_) > 0) return true;
    sqlite3_stmt* up = st_->update_fill.start();
    bind_all(up);
    const int urc = sqlite3_step(up);
    sqlite3_reset(up);
    if (urc != SQLITE_DONE) return std::unexpected(fault("updating a fill"));
    return false;
}

// Reads entries created at or after since_ms, attaches their outcomes and then applies the filter.
// The time limit applies to the entry, so an old entry's recent outcome does not bring it in.
Result<std::vector<Entry>> Journal::select_entries(std::int64_t since_ms, Which which) {
    std::lock_guard lock(mutex_);
    // Both reads in one transaction, so no outcome refers to an entry the first read missed.
    auto read = [&]() -> Result<std::vector<Entry>> {
        std::vector<Entry> out;
        // Maps an entry id to its position in out. Positions stay valid while the vector grows,
        // where pointers would not.
        std::unordered_map<std::int64_t, std::size_t> index;
        sqlite3_stmt* s = st_->select_entries.start();
        ResetOnExit reset{s};
        sqlite3_bind_int64(s, 1, since_ms);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            Entry e;
            e.id = sqlite3_column_int64(s, 0);
            e.intent.time_ms = sqlite3_column_int64(s, 1);
            // An unrecognized kind reads as Place, so the entry is still listed.
            e.intent.kind = parse_entry_kind(column_text(s, 2)).value_or(EntryKind::Place);
            e.intent.client_ref = column_text(s, 3);
            e.intent.account_id = column_text(s, 4);
            e.intent.symbol = column_text(s, 5);
            e.intent.summary = column_text(s, 6);
            e.intent.request_json = column_text(s, 7);
            e.intent.broker = column_text(s, 8);
            e.intent.parent_id = column_opt_int(s, 9);
            e.intent.target_order_id = column_opt_text(s, 10);
            index.emplace(e.id, out.size());
            out.push_back(std::move(e));
        }
        if (rc != SQLITE_DONE) return std::unexpected(fault("reading order records"));
        sqlite3_stmt* o = st_->select_outcomes.start();
        ResetOnExit reset_o{o};
        sqlite3_bind_int64(o, 1, since_ms);
        while ((rc = sqlite3_step(o)) == SQLITE_ROW) {
            const auto at = index.find(sqlite3_column_int64(o, 0));
            // An outcome without a loaded entry is skipped; it does not fail the read.
            if (at == index.end()) continue;
            OutcomeRecord r;
            r.time_ms = sqlite3_column_int64(o, 1);
            r.kind = parse_outcome_kind(column_text(o, 2));
            r.order_id = column_opt_text(o, 3);
            r.reason = column_text(o, 4);
            // Any source text other than "reconciled" reads as Reply.
            r.source = column_text(o, 5) == "reconciled" ? OutcomeSource::Reconciled : OutcomeSource::Reply;
            r.final = sqlite3_column_int(o, 6) != 0;
            out[at->second].outcomes.push_back(std::move(r));
        }
        if (rc != SQLITE_DONE) return std::unexpected(fault("reading order outcomes"));
        // Filtering waits until all outcomes are attached, so open() and unsettled() judge
        // complete entries. It also has to follow the last use of index, because erasing shifts
        // positions.
        if (which == Which::Open) std::erase_if(out, [](const Entry& e) { return !e.open(); });
        if (which == Which::Unsettled) std::erase_if(out, [](const Entry& e) { return !e.unsettled(); });
        return out;
    };
    // A plain BEGIN takes no write lock, so in WAL mode this read does not hold up a writer in
    // another process.
    if (!step_done(st_->begin_read.start())) return std::unexpected(fault("starting a read"));
    auto result = read();
    // Ends the transaction after a failed read too, or the next BEGIN would fail. Both statements
    // were already reset when the lambda returned.
    step_done(st_->commit.start());
    return result;
}

Result<std::vector<Entry>> Journal::entries(std::int64_t since_ms) { return select_entries(since_ms, Which::All); }

Result<std::vector<Entry>> Journal::open_entries(std::int64_t since_ms) {
    return select_entries(since_ms, Which::Open);
}

Result<std::vector<Entry>> Journal::unsettled(std::int64_t since_ms) {
    return select_entries(since_ms, Which::Unsettled);
}

// Newest first, with equal times ordered by execution id so that the result is stable. One
// statement sees one consistent state, so no explicit transaction is needed here.
Result<std::vector<Fill>> Journal::fills(std::int64_t since_ms) {
    std::lock_guard lock(mutex_);
    std::vector<Fill> out;
    sqlite3_stmt* s = st_->select_fills.start();
    ResetOnExit reset{s};
    sqlite3_bind_int64(s, 1, since_ms);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        Fill f;
        f.execution_id = column_text(s, 0);
        f.order_id = column_opt_text(s, 1);
        // Stored as a 64-bit SQLite integer and narrowed back to the 32-bit width of the field.
        if (auto c = column_opt_int(s, 2)) f.client_id = static_cast<std::int32_t>(*c);
        f.account_id = column_text(s, 3);
        f.symbol = column_text(s, 4);
        f.side = column_text(s, 5);
        f.quantity = sqlite3_column_double(s, 6);
        f.price = sqlite3_column_double(s, 7);
        f.time_ms = sqlite3_column_int64(s, 8);
        f.commission = column_opt_double(s, 9);
        f.commission_currency = column_opt_text(s, 10);
        f.realized_pnl = column_opt_double(s, 11);
        f.order_ref = column_opt_text(s, 12);
        out.push_back(std::move(f));
    }
    // The loop also ends on an error, so the last code is checked; a partial list is not returned
    // as if it were complete.
    if (rc != SQLITE_DONE) return std::unexpected(fault("reading fills"));
    return out;
}

}  // namespace corvane::journal
