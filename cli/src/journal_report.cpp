/*
 * Prints the order journal or its fills as a table, CSV or JSON. run_journal and run_fills take
 * the same path: parse_since fixes the start time, open_configured finds and opens the journal,
 * the entries or fills from that time are read, and a render function builds the whole report as
 * one string for print to write. A failure before that last step is reported through util::diag
 * and ends the run with status 1 or 2. The tables show local time, CSV the text of
 * epoch_ms_to_iso.
 */
#include "journal_report.h"

#include <time.h>

#include <chrono>
#include <charconv>

#include <fmt/format.h>

#include "journal/journal.h"
#include "journal/request_json.h"
#include "output.h"
#include "request_json.h"
#include "util/diag.h"
#include "util/float_text.h"
#include "util/json_writer.h"
#include "util/safe_text.h"

namespace corvane::cli {

namespace {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Text from the broker or the file with its control characters escaped, for a terminal.
std::string printable(std::string_view text) { return util::terminal_safe(text); }

std::string local_time(std::int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    if (!::localtime_r(&seconds, &t)) return "?";
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. The result is 19 characters
    // wide, which is the width of the tables' TIME column.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

std::string csv_field(std::string_view text) {
    const std::string safe = printable(text);
    // Line breaks are control characters and so already escaped by printable, which leaves commas
    // and quotes as the reasons to quote a field. A quote inside is doubled: a "b", c becomes "a
    // ""b"", c".
    if (safe.find_first_of(",\"") == std::string::npos) return safe;
    std::string out = "\"";
    for (const char c : safe) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_row(std::initializer_list<std::string_view> fields) {
    std::string out;
    for (const auto& f : fields) {
        // The comma depends on out having text, so the first field must not be empty; both reports
        // put the time there.
        if (!out.empty()) out += ',';
        out += csv_field(f);
    }
    return out + "\n";
}

std::string opt_number(const std::optional<double>& v) { return v ? util::f64_plain_text(*v) : std::string(); }

// Reads a number that must fill exactly n characters and moves at past it. On failure at stays
// where it was, though out may have been changed.
bool read_digits(std::string_view text, std::size_t& at, std::size_t n, int& out) {
    if (at + n > text.size()) return false;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + n, out);
    // from_chars stops early at a character it can't use and still reports success, so the end is
    // checked too: "9:" read as two digits stops after the 9 and fails.
    if (ec != std::errc() || end != text.data() + at + n) return false;
    at += n;
    return true;
}

// "HH:MM[:SS]" from `at` to the end; false when something else follows.
bool read_clock(std::string_view text, std::size_t& at, struct tm& t) {
    // The size test stands before text[at++], so text that ends after the hour is refused and not
    // read past its end.
    if (!read_digits(text, at, 2, t.tm_hour) || at >= text.size() || text[at++] != ':' ||
        !read_digits(text, at, 2, t.tm_min))
        return false;
    if (at < text.size() && text[at] == ':') {
        ++at;
        if (!read_digits(text, at, 2, t.tm_sec)) return false;
    }
    // Second 60 is let through, as struct tm allows it for a leap second.
    return t.tm_hour < 24 && t.tm_min < 60 && t.tm_sec < 61;
}

std::string outcome_text(const journal::Entry& e) {
    const journal::OutcomeRecord* last = e.last();
    return last ? std::string(orders::outcome_kind_text(last->kind)) : std::string("none");
}

}  // namespace

// Turns --since text into epoch milliseconds, or gives today's local midnight when there is none.
// Ten or more characters with a dash in fifth place are read as a date with an optional clock;
// anything else must be a clock alone, which is put on today's date. The error text quotes the
// input in its printable form.
std::expected<std::int64_t, std::string> parse_since(std::optional<std::string_view> given, std::int64_t now) {
    const time_t now_s = static_cast<time_t>(now / 1000);
    struct tm t {};
    ::localtime_r(&now_s, &t);
    // Starting from today at midnight lets the branches below fill in just the parts given:
    // "2024-05-01" leaves the clock at 00:00:00, and "14:30" leaves the date alone.
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    // localtime_r set this flag for the current moment; -1 makes mktime work out daylight saving
    // for the date asked for, which may fall on the other side of a change.
    t.tm_isdst = -1;
    if (!given) return static_cast<std::int64_t>(::mktime(&t)) * 1000;
    std::string_view text = *given;
    // The Z comes off first, so the tests on length and leftover text see just the date and clock.
    const bool utc = text.ends_with('Z');
    if (utc) text.remove_suffix(1);
    const auto bad = [&] {
        return std::unexpected(fmt::format(
            "invalid --since \"{}\": expected HH:MM[:SS], YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] (local time; a trailing Z "
            "for UTC)",
            printable(*given)));
    };
    std::size_t at = 0;
    if (text.size() >= 10 && text[4] == '-') {
        int y = 0, mo = 0, d = 0;
        if (!read_digits(text, at, 4, y) || text[at++] != '-' || !read_digits(text, at, 2, mo) || text[at++] != '-' ||
            !read_digits(text, at, 2, d) || mo < 1 || mo > 12 || d < 1 || d > 31)
            return bad();
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        if (at < text.size()) {
            if (text[at] != 'T' && text[at] != ' ') return bad();
            ++at;
            if (!read_clock(text, at, t)) return bad();
        }
    } else if (!read_clock(text, at, t)) {
        return bad();
    }
    // read_clock stops after the last part it knows, so trailing text such as the x in "09:30x" is
    // caught here.
    if (at != text.size()) return bad();
    const time_t seconds = utc ? ::timegm(&t) : ::mktime(&t);
    return static_cast<std::int64_t>(seconds) * 1000;
}

std::string render_journal(const std::vector<journal::Entry>& entries, JournalFormat format) {
    std::string out;
    switch (format) {
        case JournalFormat::Json: {
            util::JsonWriter w(util::JsonWriter::Layout::Indented);
            w.begin_array();
            for (const auto& e : entries) {
                const journal::Intent& in = e.intent;
                w.begin_object();
                w.key("id").integer(e.id);
                w.key("time").string(types::epoch_ms_to_iso(in.time_ms));
                w.key("timeMs").integer(in.time_ms);
                w.key("kind").string(journal::entry_kind_text(in.kind));
                w.key("clientRef").string(in.client_ref);
                w.key("broker").string(in.broker);
                w.key("accountId").string(in.account_id);
                w.key("symbol").string(in.symbol);
                w.key("summary").string(in.summary);
                // The request is the journal's own JSON; a damaged one is shown as text.
                const std::string request_text = journal::request_document(in);
                // The parsed element points into the parser's memory, so the parser must live
                // until w.element has written it.
                simdjson::dom::parser parser;
                auto request = parser.parse(request_text);
                w.key("request");
                if (request.error()) w.string(request_text);
                else w.element(request.value());
                w.key("parentId").opt_integer(in.parent_id);
                w.key("targetOrderId").opt_string(in.target_order_id);
                w.key("outcome").string(outcome_text(e));
                w.key("orderId").opt_string(e.order_id());
                w.key("outcomes").begin_array();
                for (const auto& o : e.outcomes) {
                    w.begin_object();
                    w.key("time").string(types::epoch_ms_to_iso(o.time_ms));
                    w.key("kind").string(orders::outcome_kind_text(o.kind));
                    w.key("orderId").opt_string(o.order_id);
                    w.key("reason").string(o.reason);
                    w.key("source").string(journal::outcome_source_text(o.source));
                    w.key("final").boolean(o.final);
                    w.end_object();
                }
                w.end_array();
                w.end_object();
            }
            w.end_array();
            return w.take() + "\n";
        }
        case JournalFormat::Csv:
            out = csv_row({"time", "kind", "client_ref", "broker", "account", "summary", "outcome", "order_id",
                           "reason", "source"});
            for (const auto& e : entries) {
                const auto* last = e.last();
                out += csv_row({types::epoch_ms_to_iso(e.intent.time_ms), journal::entry_kind_text(e.intent.kind),
                                e.intent.client_ref, e.intent.broker, e.intent.account_id, e.intent.summary,
                                outcome_text(e), e.order_id().value_or(""), last ? last->reason : std::string(),
                                last ? journal::outcome_source_text(last->source) : std::string_view()});
            }
            return out;
        case JournalFormat::Table:
            // Only the table has a sentence for an empty journal; JSON gives an empty array and
            // CSV its header row, so scripts can parse either.
            if (entries.empty()) return "No journal entries.\n";
            out = fmt::format("{:<19}  {:<11}  {:<10}  {:<9}  {:<10}  {}\n", "TIME", "KIND", "ACCOUNT", "OUTCOME",
                              "ORDER", "REQUEST / REASON");
            for (const auto& e : entries) {
                const auto* last = e.last();
                std::string what = printable(e.intent.summary);
                if (last && !last->reason.empty()) what += " \u2014 " + printable(last->reason);
                if (last && last->source == journal::OutcomeSource::Reconciled) what += " (reconciled)";
                // Widths are minimums, not limits: longer text pushes the rest of its row to the
                // right. The free-form part comes last, so its length disturbs no column.
                out += fmt::format("{:<19}  {:<11}  {:<10}  {:<9}  {:<10}  {}\n", local_time(e.intent.time_ms),
                                   journal::entry_kind_text(e.intent.kind), printable(e.intent.account_id),
                                   outcome_text(e), printable(e.order_id().value_or("-")), what);
            }
            return out;
    }
    return out;
}

std::string render_fills(const std::vector<Fill>& fills, JournalFormat format) {
    std::string out;
    switch (format) {
        case JournalFormat::Json: {
            util::JsonWriter w(util::JsonWriter::Layout::Indented);
            w.begin_array();
            for (const Fill& f : fills) write_fill(w, f);
            w.end_array();
            return w.take() + "\n";
        }
        case JournalFormat::Csv:
            out = csv_row({"time", "account", "symbol", "side", "quantity", "price", "commission",
                           "commission_currency", "realized_pnl", "order_id", "execution_id", "order_ref"});
            for (const Fill& f : fills)
                out += csv_row({types::epoch_ms_to_iso(f.time_ms), f.account_id, f.symbol, f.side,
                                util::f64_plain_text(f.quantity), util::f64_plain_text(f.price),
                                opt_number(f.commission), f.commission_currency.value_or(""),
                                opt_number(f.realized_pnl), f.order_id.value_or(""), f.execution_id,
                                f.order_ref.value_or("")});
            return out;
        case JournalFormat::Table:
            if (fills.empty()) return "No fills today.\n";
            out = fmt::format("{:<19}  {:<4}  {:>10}  {:<8}  {:>12}  {:>12}  {:>12}  {:<10}  {}\n", "TIME", "SIDE", "QTY",
                              "SYMBOL", "PRICE", "COMMISSION", "REALIZED", "ACCOUNT", "EXECUTION");
            for (const Fill& f : fills) {
                // Built as text so that an absent commission can show a dash in the same
                // right-aligned column. The table rounds money to two decimals and price to four,
                // while CSV keeps f64_plain_text.
                const std::string commission =
                    f.commission ? fmt::format("{:.2f} {}", *f.commission, printable(f.commission_currency.value_or("")))
                                 : std::string("-");
                out += fmt::format("{:<19}  {:<4}  {:>10}  {:<8}  {:>12.4f}  {:>12}  {:>12}  {:<10}  {}\n",
                                   local_time(f.time_ms), printable(f.side), util::f64_plain_text(f.quantity),
                                   printable(f.symbol), f.price, commission,
                                   f.realized_pnl ? fmt::format("{:.2f}", *f.realized_pnl) : std::string("-"),
                                   printable(f.account_id), printable(f.execution_id));
            }
            return out;
    }
    return out;
}

namespace {

// The configured journal, opened for reading; an error line on standard error otherwise.
std::unique_ptr<journal::Journal> open_configured(std::optional<std::string> config_path) {
    const auto config = Config::load(std::move(config_path));
    if (!config) {
        util::diag("Error loading config: {}", config.error());
        return nullptr;
    }
    if (!config->journal.enabled) {
        util::diag("The order journal is switched off ([journal] enabled = false)");
        return nullptr;
    }
    // default_journal_path can fail, so a configured path is wrapped in Result too and both meet
    // one check.
    auto path = config->journal.path ? Result<std::string>(*config->journal.path) : default_journal_path();
    if (!path) {
        util::diag("{}", path.error());
        return nullptr;
    }
    auto journal = journal::Journal::open(*path);
    if (!journal) {
        util::diag("{}", journal.error());
        return nullptr;
    }
    return std::move(*journal);
}

int print(const std::string& report) {
    if (auto written = write_output(report); !written) return output_failed(written.error());
    return 0;
}

}  // namespace

// The time is parsed before the config is loaded, so a mistyped --since gives 2, the usage status,
// without opening the journal; a failure to load, open or read gives 1.
int run_journal(std::optional<std::string> config_path, std::optional<std::string> since, JournalFormat format) {
    const auto from = parse_since(since, now_ms());
    if (!from) {
        util::diag("{}", from.error());
        return 2;
    }
    auto journal = open_configured(std::move(config_path));
    if (!journal) return 1;
    auto entries = journal->entries(*from);
    if (!entries) {
        util::diag("{}", entries.error());
        return 1;
    }
    return print(render_journal(*entries, format));
}

int run_fills(std::optional<std::string> config_path, JournalFormat format) {
    // With no text given, parse_since returns before any path that can fail, so from is used
    // unchecked.
    const auto from = parse_since(std::nullopt, now_ms());
    auto journal = open_configured(std::move(config_path));
    if (!journal) return 1;
    auto fills = journal->fills(*from);
    if (!fills) {
        util::diag("{}", fills.error());
        return 1;
    }
    return print(render_fills(*fills, format));
}

}  // namespace corvane::cli
