/*
 * Turns the TOML configuration into a checked Config record and back, and moves plain-text
 * credentials out of the file. Loading goes from path to text to TOML tree to record: config_from
 * hands each table to its own mapper, TableReader checks types and ranges, and the first fault
 * ends the load with a message. Unknown keys are gathered as warnings only once the record is
 * complete. load then takes username and password out of the record, tries to put them into the
 * credential store, and has the file rewritten only after both are stored.
 */
#include "config.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "util/diag.h"
#include "util/errno_text.h"
#include "util/file_replace.h"
#include "util/safe_text.h"
#include "util/utf8.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// The error side is plain message text without the file's name; Config::parse puts the source in
// front and makes an Error of it.
template <class T>
using Parsed = std::expected<T, std::string>;

// ---------------------------------------------------------------------------------------------
// Reading the file

// Far above any real configuration; a path such as /dev/zero must not be read until memory runs
// out.
constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;

// Returns the whole content or a reason. The descriptor is closed on each way out after a
// successful open, and an empty file gives an empty string, not an error.
std::expected<std::string, std::string> read_text_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(util::errno_text(errno));
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before a byte came, so nothing is lost by asking
            // again.
            if (errno == EINTR) continue;
            // close may change errno, so the read's own error is kept first.
            const int err = errno;
            ::close(fd);
            return std::unexpected(util::errno_text(err));
        }
        if (n == 0) break;
        // Tested before the append, so the text does not grow past the limit; a file of exactly
        // 4194304 bytes still passes. What was read so far may hold a password, hence the wipe.
        if (text.size() + static_cast<std::size_t>(n) > kMaxConfigBytes) {
            ::close(fd);
            explicit_bzero(text.data(), text.size());
            return std::unexpected(fmt::format("larger than {} bytes", kMaxConfigBytes));
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Mapping the TOML tree onto Config. Messages name the key (dotted path) and its position.

std::string position_of(const toml::node& node) {
    // toml++ counts lines and columns from 1, and an unset position tests false, so a node that
    // was not made by parsing adds nothing to the message.
    const auto& begin = node.source().begin;
    if (!begin) return {};
    return fmt::format(" at line {}, column {}", begin.line, begin.column);
}

std::string_view type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table: return "table";
        case toml::node_type::array: return "array";
        case toml::node_type::string: return "string";
        case toml::node_type::integer: return "integer";
        case toml::node_type::floating_point: return "float";
        case toml::node_type::boolean: return "boolean";
        case toml::node_type::date: return "date";
        case toml::node_type::time: return "time";
        case toml::node_type::date_time: return "date-time";
        case toml::node_type::none: break;
    }
    return "nothing";
}

std::string wrong_type(const std::string& key, std::string_view expected, const toml::node& node) {
    return fmt::format("invalid type for `{}`: expected {}, found {}{}", key, expected,
                       type_name(node), position_of(node));
}

std::string missing_field(std::string_view field, const std::string& parent,
                          const toml::node* parent_node) {
    // An empty parent stands for the root table, which has no name to show.
    if (parent.empty()) return fmt::format("missing field `{}`", field);
    return fmt::format("missing field `{}` in `{}`{}", field, parent,
                       parent_node ? position_of(*parent_node) : std::string());
}

// "link" and "ping_s" give link.ping_s, while a key of the root table stays as it is.
std::string join_key(const std::string& parent, std::string_view key) {
    return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

// One TOML table being mapped, with its dotted path for messages.
class TableReader {
public:
    // Keeps a reference to the table, so the parsed tree has to outlive the reader. The path
    // serves messages only and plays no part in lookups.
    TableReader(const toml::table& table, std::string path) : table_(table), path_(std::move(path)) {}

    const toml::node* find(std::string_view key) const { return table_.get(key); }
    std::string key_path(std::string_view key) const { return join_key(path_, key); }

    // The getters share three answers: an error for a value of another type, nullopt for an absent
    // key, and otherwise the value. The caller thus chooses the default, and a wrongly typed key
    // is not mistaken for an absent one.
    Parsed<std::optional<std::string>> string(std::string_view key) const {
        const toml::node* node = find(key);
        if (!node) return std::nullopt;
        if (const auto* s = node->as_string()) return std::optional<std::string>(s->get());
        return std::unexpected(wrong_type(key_path(key), "a string", *node));
    }

    Parsed<std::optional<bool>> boolean(std::string_view key) const {
        const toml::node* node = find(key);
        if (!node) return std::nullopt;
        if (const auto* b = node->as_boolean()) return std::optional<bool>(b->get());
        return std::unexpected(wrong_type(key_path(key), "a boolean", *node));
    }

    // A signed integer within [lo, hi].
    Parsed<std::optional<std::int64_t>> integer(std::string_view key, std::int64_t lo, std::int64_t hi,
                                                std::string_view range_name) const {
        const toml::node* node = find(key);
        if (!node) return std::nullopt;
        const auto* i = node->as_integer();
        if (!i) return std::unexpected(wrong_type(key_path(key), "an integer", *node));
        const std::int64_t v = i->get();
        // Compared in 64 bits, so that callers can narrow the result to a 32-bit field without
        // loss: a client_id of 3000000000 is refused here instead of wrapping round.
        if (v < lo || v > hi) {
            return std::unexpected(fmt::format("invalid value for `{}`: {} is out of range for {}{}",
                                               key_path(key), v, range_name, position_of(*node)));
        }
        return std::optional<std::int64_t>(v);
    }

    // Floats accept integers too, converted.
    Parsed<std::optional<double>> floating(std::string_view key) const {
        const toml::node* node = find(key);
        if (!node) return std::nullopt;
        if (const auto* f = node->as_floating_point()) return std::optional<double>(f->get());
        // Lets a user write max_order_quantity = 5 without a decimal point. Integers beyond 2^53
        // may be rounded by the conversion.
        if (const auto* i = node->as_integer()) {
            return std::optional<double>(static_cast<double>(i->get()));
        }
        return std::unexpected(wrong_type(key_path(key), "a float", *node));
    }

    // A finite float above 0 (or from 0 when `zero_ok`) and at most `max`: a value a setting can
    // use, refused at load with its key rather than when it is first used.
    Parsed<std::optional<double>> bounded_floating(std::string_view key, bool zero_ok, double max) const {
        auto value = floating(key);
        // An error and an absent key both go back unchanged; only a value that is present is
        // tested below.
        if (!value || !*value) return value;
        const double v = **value;
        // TOML can spell nan and inf, which isfinite refuses. With `zero_ok` 0 passes and -0.5
        // does not; without it 0 is refused as well. A value equal to `max` is accepted.
        if (!(std::isfinite(v) && (zero_ok ? v >= 0 : v > 0) && v <= max)) {
            return std::unexpected(fmt::format("invalid value for `{}`: {} is not a number {} {}{}",
                                               key_path(key), v, zero_ok ? "from 0 to" : "above 0 and at most",
                                               max, position_of(*find(key))));
        }
        return value;
    }

    // A finite float above 0 (a limit that can never be met is a typing accident).
    Parsed<std::optional<double>> positive_floating(std::string_view key) const {
        auto value = floating(key);
        if (!value || !*value) return value;
        if (!(std::isfinite(**value) && **value > 0)) {
            return std::unexpected(fmt::format("invalid value for `{}`: {} is not a number above 0{}",
                                               key_path(key), **value, position_of(*find(key))));
        }
        return value;
    }

    Parsed<std::string> required_string(std::string_view key) const {
        auto value = string(key);
        if (!value) return std::unexpected(value.error());
        // Only an absent key is missing; an empty string counts as present and is returned.
        if (!*value) return std::unexpected(missing_field(key, path_, &table_));
        return std::move(**value);
    }

    // A sub-table, or null when the key is absent.
    Parsed<const toml::table*> table(std::string_view key) const {
        const toml::node* node = find(key);
        if (!node) return nullptr;
        // The pointer leads into the parsed tree and is valid only while that tree lives.
        if (const auto* t = node->as_table()) return t;
        return std::unexpected(wrong_type(key_path(key), "a table", *node));
    }

private:
    const toml::table& table_;
    std::string path_;
};

// Unwraps a Parsed value into `out`, or returns its message from the enclosing function.
#define CORVANE_TRY_ASSIGN(out, expr)                     \
    do {                                                  \
        auto corvane_parsed_ = (expr);                    \
        if (!corvane_parsed_) {                           \
            return std::unexpected(corvane_parsed_.error()); \
        }                                                 \
        out = std::move(*corvane_parsed_);                \
    } while (0)

Parsed<BrokerType> broker_type_from(const TableReader& broker) {
    std::optional<std::string> text;
    CORVANE_TRY_ASSIGN(text, broker.string("broker_type"));
    // An absent key means dxtrade. Names are matched exactly, so `IBKR` in capitals is refused.
    if (!text || *text == "dxtrade") return BrokerType::DxTrade;
    if (*text == "ibkr") return BrokerType::Ibkr;
    return std::unexpected(fmt::format("unknown variant `{}` for `{}`, expected `dxtrade` or `ibkr`{}",
                                       *text, broker.key_path("broker_type"),
                                       position_of(*broker.find("broker_type"))));
}

// base_url must be present whichever broker type is chosen; every other key may be left out. The
// keys are read in the order below, and the first error ends the mapping.
Parsed<BrokerConfig> broker_from(const toml::table& table) {
    const TableReader r(table, "broker");
    BrokerConfig out;
    CORVANE_TRY_ASSIGN(out.broker_type, broker_type_from(r));
    CORVANE_TRY_ASSIGN(out.base_url, r.required_string("base_url"));
    CORVANE_TRY_ASSIGN(out.gateway_address, r.string("gateway_address"));
    std::optional<std::int64_t> client_id;
    CORVANE_TRY_ASSIGN(client_id, r.integer("client_id", std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::max(),
                                            "a 32-bit signed integer"));
    if (client_id) out.client_id = static_cast<std::int32_t>(*client_id);
    std::optional<std::int64_t> order_timeout_ms;
    CORVANE_TRY_ASSIGN(order_timeout_ms,
                       r.integer("order_timeout_ms", 1, kMaxOrderTimeoutMs,
                                 fmt::format("milliseconds from 1 to {}", kMaxOrderTimeoutMs)));
    // The lower bound of 1 keeps negative numbers away from the unsigned cast and refuses a
    // timeout of 0.
    if (order_timeout_ms) out.order_timeout_ms = static_cast<std::uint32_t>(*order_timeout_ms);
    std::optional<bool> insecure;
    CORVANE_TRY_ASSIGN(insecure, r.boolean("allow_insecure_http"));
    out.allow_insecure_http = insecure.value_or(false);
    CORVANE_TRY_ASSIGN(out.ca_file, r.string("ca_file"));
    std::optional<std::int64_t> max_message_mib;
    CORVANE_TRY_ASSIGN(max_message_mib,
                       r.integer("max_message_mib", 1, kMaxMessageMibBound,
                                 fmt::format("MiB from 1 to {}", kMaxMessageMibBound)));
    if (max_message_mib) out.max_message_mib = static_cast<std::uint32_t>(*max_message_mib);
    // Read into the record so that load can take them out again; a caller that uses Config::parse
    // directly receives them.
    CORVANE_TRY_ASSIGN(out.username, r.string("username"));
    CORVANE_TRY_ASSIGN(out.password, r.string("password"));
    return out;
}

Parsed<AccountConfig> account_from(const toml::table& table) {
    const TableReader r(table, "account");
    AccountConfig out;
    CORVANE_TRY_ASSIGN(out.id, r.string("id"));
    std::optional<bool> allow_live;
    CORVANE_TRY_ASSIGN(allow_live, r.boolean("allow_live"));
    // An absent key and an explicit false give the same record; only a written true sets the flag.
    out.allow_live = allow_live.value_or(false);
    return out;
}

// Reading walks this list and compares names, so a value left out of it could be written by
// to_toml but not read back.
constexpr IbkrMarketDataType kMarketDataTypes[] = {
    IbkrMarketDataType::Live, IbkrMarketDataType::Frozen, IbkrMarketDataType::Delayed,
    IbkrMarketDataType::DelayedFrozen};

Parsed<IbkrConfig> ibkr_from(const toml::table& table) {
    const TableReader r(table, "ibkr");
    IbkrConfig out;
    std::optional<std::string> type;
    CORVANE_TRY_ASSIGN(type, r.string("market_data_type"));
    if (type) {
        // Matching through market_data_type_name gives reading and writing one spelling for each
        // value. Over this array the search returns a pointer, which equals the array's end when
        // nothing matched.
        const auto* known = std::ranges::find_if(kMarketDataTypes, [&](IbkrMarketDataType t) {
            return market_data_type_name(t) == *type;
        });
        if (known == std::end(kMarketDataTypes))
            return std::unexpected(fmt::format(
                "unknown variant `{}` for `{}`, expected `live`, `frozen`, `delayed` or "
                "`delayed-frozen`{}",
                *type, r.key_path("market_data_type"), position_of(*r.find("market_data_type"))));
        out.market_data_type = *known;
    }
    std::optional<std::int64_t> lines;
    CORVANE_TRY_ASSIGN(lines, r.integer("max_market_data_lines", 1, 10'000, "1 to 10000 lines"));
    if (lines) out.max_market_data_lines = static_cast<std::uint32_t>(*lines);
    return out;
}

// The guards' keys that may also stand in [tui] are not read here; config_from passes the same
// table to guards_from for them.
Parsed<TuiConfig> tui_from(const toml::table& table) {
    const TableReader r(table, "tui");
    TuiConfig out;
    std::optional<std::int64_t> refresh_ms;
    // TOML integers are signed 64-bit, so the upper bound is the file format's own.
    CORVANE_TRY_ASSIGN(refresh_ms, r.integer("refresh_ms", 0, std::numeric_limits<std::int64_t>::max(),
                                             "an unsigned 64-bit integer"));
    if (refresh_ms) out.refresh_ms = static_cast<std::uint64_t>(*refresh_ms);
    CORVANE_TRY_ASSIGN(out.debug_log, r.string("debug_log"));
    std::optional<bool> bell;
    CORVANE_TRY_ASSIGN(bell, r.boolean("bell"));
    out.bell = bell.value_or(false);
    return out;
}

// The guards' keys of `r`'s table ([guards], or the older place [tui]) over `out`.
Parsed<orders::GuardSettings> guards_from(const TableReader& r, orders::GuardSettings out) {
    // Each key is paired with the field it fills, so one body serves both. An absent key leaves
    // what `out` came with, which lets [guards] be laid over [tui]: with max_order_quantity = 5 in
    // [tui] and only price_band_pct = 2 in [guards], both values hold.
    for (auto [key, field] : {std::pair{"quote_max_age_ms", &orders::GuardSettings::quote_max_age_ms},
                              std::pair{"repeat_window_ms", &orders::GuardSettings::repeat_window_ms}}) {
        std::optional<std::int64_t> ms;
        CORVANE_TRY_ASSIGN(ms, r.integer(key, 0, std::numeric_limits<std::int64_t>::max(),
                                         "an unsigned 64-bit integer"));
        if (ms) out.*field = *ms;
    }
    // Unlike the times above, where 0 is accepted, a limit of 0 is refused here, as are negative
    // numbers, nan and inf.
    for (auto [key, field] : {std::pair{"max_order_quantity", &orders::GuardSettings::max_order_quantity},
                              std::pair{"max_order_notional", &orders::GuardSettings::max_order_notional},
                              std::pair{"price_band_pct", &orders::GuardSettings::price_band_pct}}) {
        std::optional<double> limit;
        CORVANE_TRY_ASSIGN(limit, r.positive_floating(key));
        if (limit) out.*field = *limit;
    }
    return out;
}

// Whole seconds within a day, at least `lo`; `fallback` when the key is absent.
Parsed<std::uint32_t> seconds_key(const TableReader& r, std::string_view key, std::int64_t lo,
                                  std::uint32_t fallback) {
    // The callers pass 0 or 1 as `lo` and the top is 86400, so an accepted value fits 32 bits and
    // the cast below loses nothing.
    auto value = r.integer(key, lo, 86400, fmt::format("seconds from {} to 86400", lo));
    if (!value) return std::unexpected(value.error());
    return *value ? static_cast<std::uint32_t>(**value) : fallback;
}

Parsed<LinkConfig> link_from(const toml::table& table) {
    const TableReader r(table, "link");
    LinkConfig out;
    // The record's own defaults serve as fallbacks: each call passes the present value of the
    // field it is about to overwrite.
    CORVANE_TRY_ASSIGN(out.silence_s, seconds_key(r, "silence_s", 0, out.silence_s));
    CORVANE_TRY_ASSIGN(out.ping_s, seconds_key(r, "ping_s", 0, out.ping_s));
    CORVANE_TRY_ASSIGN(out.probe_s, seconds_key(r, "probe_s", 0, out.probe_s));
    CORVANE_TRY_ASSIGN(out.probe_timeout_s, seconds_key(r, "probe_timeout_s", 1, out.probe_timeout_s));
    CORVANE_TRY_ASSIGN(out.backoff_min_s, seconds_key(r, "backoff_min_s", 1, out.backoff_min_s));
    CORVANE_TRY_ASSIGN(out.backoff_max_s, seconds_key(r, "backoff_max_s", 1, out.backoff_max_s));
    CORVANE_TRY_ASSIGN(out.keep_alive_s, seconds_key(r, "keep_alive_s", 0, out.keep_alive_s));
    std::optional<std::int64_t> attempts;
    CORVANE_TRY_ASSIGN(attempts, r.integer("max_attempts", 0, std::numeric_limits<std::uint32_t>::max(),
                                           "a count from 0 (forever) to 4294967295"));
    if (attempts) out.max_attempts = static_cast<std::uint32_t>(*attempts);
    // Needs both final values, so it comes after they are read. Equal values pass; a minimum of 30
    // with a maximum of 10 is refused. A file that sets only the minimum can fail too, against the
    // default maximum, and the message then points at the minimum.
    if (out.backoff_max_s < out.backoff_min_s) {
        // One of the two keys is in the file, or the defaults would hold.
        const toml::node* at = r.find("backoff_max_s") ? r.find("backoff_max_s") : r.find("backoff_min_s");
        return std::unexpected(fmt::format("invalid value for `link.backoff_max_s`: {} is below `link.backoff_min_s` ({}){}",
                                           out.backoff_max_s, out.backoff_min_s, at ? position_of(*at) : std::string()));
    }
    return out;
}

Parsed<JournalConfig> journal_from(const toml::table& table) {
    const TableReader r(table, "journal");
    JournalConfig out;
    CORVANE_TRY_ASSIGN(out.path, r.string("path"));
    // An absent flag keeps the default of JournalConfig instead of becoming false.
    for (auto [key, field] : {std::pair{"enabled", &JournalConfig::enabled},
                              std::pair{"required", &JournalConfig::required}}) {
        std::optional<bool> flag;
        CORVANE_TRY_ASSIGN(flag, r.boolean(key));
        if (flag) out.*field = *flag;
    }
    return out;
}

// `path` is the entry's place in the list, so a fault in the third entry is reported as
// hotkeys[2].key. The key and action are only checked to be present and strings; what they say is
// not judged here.
Parsed<HotkeyBinding> hotkey_from(const toml::table& table, std::string path) {
    const TableReader r(table, std::move(path));
    HotkeyBinding out;
    CORVANE_TRY_ASSIGN(out.key, r.required_string("key"));
    CORVANE_TRY_ASSIGN(out.action, r.required_string("action"));
    // A quantity of 0 is refused, while a price offset of 0 is accepted; hence the different flags
    // in these two calls.
    CORVANE_TRY_ASSIGN(out.quantity, r.bounded_floating("quantity", false, kMaxHotkeyQuantity));
    CORVANE_TRY_ASSIGN(out.price_offset, r.bounded_floating("price_offset", true, kMaxPriceOffset));
    CORVANE_TRY_ASSIGN(out.ticks, r.integer("ticks", 1, 1000, "1 to 1000 ticks"));
    return out;
}

Parsed<std::vector<HotkeyBinding>> hotkeys_from(const toml::node& node) {
    const auto* array = node.as_array();
    if (!array) return std::unexpected(wrong_type("hotkeys", "an array of tables", node));
    std::vector<HotkeyBinding> out;
    out.reserve(array->size());
    // Messages count the entries from 0. One bad entry refuses the whole configuration instead of
    // dropping that binding alone.
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& element = *array->get(i);
        const std::string path = fmt::format("hotkeys[{}]", i);
        const auto* table = element.as_table();
        if (!table) return std::unexpected(wrong_type(path, "a table", element));
        HotkeyBinding binding;
        CORVANE_TRY_ASSIGN(binding, hotkey_from(*table, path));
        out.push_back(std::move(binding));
    }
    return out;
}

// Only [broker] must exist; another table that is absent leaves its part of the record at the
// defaults. Strings are copied into the record, so the tree may go once this returns.
Parsed<Config> config_from(const toml::table& root) {
    const TableReader r(root, "");
    Config out;

    const toml::table* broker = nullptr;
    CORVANE_TRY_ASSIGN(broker, r.table("broker"));
    // Null means that the key is absent; a `broker` that is not a table has already been returned
    // as an error.
    if (!broker) return std::unexpected(missing_field("broker", "", nullptr));
    CORVANE_TRY_ASSIGN(out.broker, broker_from(*broker));

    const toml::table* account = nullptr;
    CORVANE_TRY_ASSIGN(account, r.table("account"));
    if (account) CORVANE_TRY_ASSIGN(out.account, account_from(*account));

    const toml::table* ibkr = nullptr;
    CORVANE_TRY_ASSIGN(ibkr, r.table("ibkr"));
    if (ibkr) CORVANE_TRY_ASSIGN(out.ibkr, ibkr_from(*ibkr));

    const toml::table* tui = nullptr;
    CORVANE_TRY_ASSIGN(tui, r.table("tui"));
    if (tui) CORVANE_TRY_ASSIGN(out.tui, tui_from(*tui));

    // The guards' keys were first read under [tui]; [guards] is read over them.
    if (tui) CORVANE_TRY_ASSIGN(out.guards, guards_from(TableReader(*tui, "tui"), out.guards));
    const toml::table* guards = nullptr;
    CORVANE_TRY_ASSIGN(guards, r.table("guards"));
    if (guards) CORVANE_TRY_ASSIGN(out.guards, guards_from(TableReader(*guards, "guards"), out.guards));

    const toml::table* link = nullptr;
    CORVANE_TRY_ASSIGN(link, r.table("link"));
    if (link) CORVANE_TRY_ASSIGN(out.link, link_from(*link));

    const toml::table* journal = nullptr;
    CORVANE_TRY_ASSIGN(journal, r.table("journal"));
    if (journal) CORVANE_TRY_ASSIGN(out.journal, journal_from(*journal));

    // The default table only when the key is absent: an empty array means no hotkeys.
    if (const toml::node* hotkeys = r.find("hotkeys")) {
        // A list in the file replaces the default bindings as a whole; the two are not mixed.
        CORVANE_TRY_ASSIGN(out.hotkeys, hotkeys_from(*hotkeys));
    } else {
        out.hotkeys = default_hotkeys();
    }

    CORVANE_TRY_ASSIGN(out.theme, r.string("theme"));
    return out;
}

#undef CORVANE_TRY_ASSIGN

// ---------------------------------------------------------------------------------------------
// Keys the schema does not know: a typing accident ("alow_live") would otherwise change nothing
// without a word.

struct KnownTable {
    std::string_view name;
    std::vector<std::string_view> keys;
};

// Built on the first call and kept until the program ends, so references and iterators into it
// stay valid for the callers.
const std::vector<KnownTable>& known_tables() {
    static const std::vector<KnownTable> tables = {
        {"broker", {"broker_type", "base_url", "gateway_address", "client_id", "order_timeout_ms",
                    "allow_insecure_http", "ca_file", "max_message_mib", "username", "password"}},
        {"account", {"id", "allow_live"}},
        {"ibkr", {"market_data_type", "max_market_data_lines"}},
        {"tui", {"refresh_ms", "debug_log", "quote_max_age_ms", "max_order_quantity", "max_order_notional",
                 "price_band_pct", "repeat_window_ms", "bell"}},
        {"link", {"silence_s", "ping_s", "probe_s", "probe_timeout_s", "backoff_min_s", "backoff_max_s",
                  "max_attempts", "keep_alive_s"}},
        {"journal", {"path", "enabled", "required"}},
        {"hotkeys", {"key", "action", "quantity", "price_offset"}},
    };
    return tables;
}

// Levenshtein distance with one row kept instead of the whole table: row[j] is the cost of turning
// the letters of `a` taken so far into the first j letters of `b`. From "ab" to "b" the row goes 0
// 1, then 1 1, then 2 1, so the answer is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The cell up and to the left, saved before row[0] is overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] becomes the diagonal of the next column, so it has to be kept before
            // the write.
            const std::size_t above = row[j];
            // The three costs are those of dropping a letter of `a`, inserting one of `b`, and
            // going on diagonally, which is free when the letters agree.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known name closest to `name`, when it is close enough to be the one meant.
std::optional<std::string_view> nearest(std::string_view name, const std::vector<std::string_view>& known) {
    std::optional<std::string_view> best;
    // One above the largest distance accepted, which is 2, or a third of the name's length when
    // that is more. The 9 characters of `alow_live` give 4, so a distance up to 3 is accepted, and
    // `allow_live` at distance 1 is found.
    std::size_t best_distance = std::max<std::size_t>(2, name.size() / 3) + 1;
    for (const std::string_view candidate : known) {
        const std::size_t d = edit_distance(name, candidate);
        // Strictly less, so the first of several equally near names is kept.
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    return best;
}

// One warning and the line it is about, so that the warnings come in the file's order (a
// table's keys are kept sorted by name).
struct Unknown {
    // 0 when the key has no position, which sorts its warning to the front.
    std::size_t line;
    std::string text;
};

void warn_unknown(std::vector<Unknown>& out, std::string_view source, const toml::key& key,
                  std::string_view kind, const std::string& path,
                  const std::vector<std::string_view>& known) {
    const auto& begin = key.source().begin;
    std::string text = begin ? fmt::format("{}:{}", source, begin.line) : std::string(source);
    // The key's text comes from the file and is meant for a terminal, so it goes through
    // terminal_safe first. The suggestion is one of the program's own names and needs no such
    // step.
    text += fmt::format(": unknown {} `{}`", kind, util::terminal_safe(path));
    if (const auto near = nearest(key.str(), known)) text += fmt::format(" (did you mean `{}`?)", *near);
    text += ", ignored";
    out.push_back({begin ? begin.line : 0, std::move(text)});
}

// Looks at one level of the table and compares names exactly, case included; the values are not
// inspected.
void check_keys(const toml::table& table, const KnownTable& known, const std::string& path,
                std::string_view source, std::vector<Unknown>& out) {
    for (const auto& [key, node] : table) {
        if (std::ranges::find(known.keys, key.str()) == known.keys.end())
            warn_unknown(out, source, key, "key", join_key(path, key.str()), known.keys);
    }
}

std::vector<std::string> unknown_keys(const toml::table& root, std::string_view source) {
    std::vector<Unknown> found;
    // The names that may be suggested for an unknown top-level entry. `theme` is put in by hand
    // because known_tables does not carry it.
    std::vector<std::string_view> top = {"theme"};
    for (const KnownTable& t : known_tables()) top.push_back(t.name);
    for (const auto& [key, node] : root) {
        if (key.str() == "theme") continue;
        const auto table = std::ranges::find(known_tables(), key.str(), &KnownTable::name);
        if (table == known_tables().end()) {
            // An unknown table gets one warning as a whole; the keys inside it are not gone
            // through.
            warn_unknown(found, source, key, node.is_table() ? "table" : "key", std::string(key.str()), top);
            continue;
        }
        if (const auto* t = node.as_table()) check_keys(*t, *table, std::string(key.str()), source, found);
        // A list of tables is checked entry by entry, with the index in the path. Entries of
        // another type are passed over.
        if (const auto* a = node.as_array()) {
            for (std::size_t i = 0; i < a->size(); ++i)
                if (const auto* t = a->get(i)->as_table())
                    check_keys(*t, *table, fmt::format("{}[{}]", key.str(), i), source, found);
        }
    }
    // Stable, so that several keys on one line, as in an inline table, keep the order in which
    // they were found.
    std::ranges::stable_sort(found, {}, &Unknown::line);
    std::vector<std::string> out;
    out.reserve(found.size());
    for (Unknown& u : found) out.push_back(std::move(u.text));
    return out;
}

Parsed<Config> parse_config(std::string_view text, std::string_view source, std::vector<std::string>* warnings) {
    try {
        // toml::parse throws on malformed text, and the handler below turns that into a message.
        // Faults in the meaning of well-formed text come back as config_from's error instead.
        const toml::table root = toml::parse(text);
        auto config = config_from(root);
        // Only a record that was mapped gets its warnings, and they replace what the caller's list
        // held. On an error the list is left untouched.
        if (config && warnings) *warnings = unknown_keys(root, source);
        return config;
    } catch (const toml::parse_error& e) {
        const auto& begin = e.source().begin;
        if (!begin) return std::unexpected(std::string(e.description()));
        return std::unexpected(
            fmt::format("{} at line {}, column {}", e.description(), begin.line, begin.column));
    }
}

// ---------------------------------------------------------------------------------------------
// Writing the record back as TOML

std::string toml_string(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        // Unsigned, because bytes from 0x80 up could otherwise be negative and would be taken for
        // control characters below. As it is, the bytes of UTF-8 letters go through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

// Shortest text that reads back to the same double; whole values keep a ".0".
std::string toml_float(double v) {
    // Without this line and the next, nan and inf would reach the end of the function and be given
    // a ".0".
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // A whole number a person would write out (a limit of 100000) stays in plain digits.
    if (std::trunc(v) == v && std::fabs(v) < 1e15) return fmt::format("{:.1f}", v);
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, end);
    // The shortest form may have neither point nor exponent: 1234567890123456 is one such, and
    // gets its ".0" here so that TOML reads a float. 1e15 arrives as 1e+15 and is left as it is.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// `value` goes in as it stands, so strings have to come through toml_string first.
void write_key(std::string& out, std::string_view key, std::string_view value) {
    out += fmt::format("{} = {}\n", key, value);
}

}  // namespace

// Username and password are left out even when the record holds them, which lets
// migrate_credentials use this text in place of a file that contained them. The error side tells
// of a value that the reader would not take back.
std::expected<std::string, std::string> Config::to_toml() const {
    // TOML integers are signed, so an unsigned value above 9223372036854775807 could not be read
    // again.
    if (tui.refresh_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(fmt::format("refresh_ms {} does not fit in a TOML integer", tui.refresh_ms));
    // The reader refuses negative times, so a record holding one is refused here instead of giving
    // a file that does not load.
    for (auto [key, value] : {std::pair{"quote_max_age_ms", guards.quote_max_age_ms},
                              std::pair{"repeat_window_ms", guards.repeat_window_ms}}) {
        if (value < 0) return std::unexpected(fmt::format("{} {} is below 0", key, value));
    }
    std::string out;
    // Plain top-level keys must precede the first table header.
    if (theme) write_key(out, "theme", toml_string(*theme));
    // An empty list is written out: leaving the key away would bring the defaults back.
    if (hotkeys.empty()) write_key(out, "hotkeys", "[]");
    if (!out.empty()) out += '\n';

    out += "[broker]\n";
    write_key(out, "broker_type", broker.broker_type == BrokerType::Ibkr ? "\"ibkr\"" : "\"dxtrade\"");
    write_key(out, "base_url", toml_string(broker.base_url));
    if (broker.gateway_address) write_key(out, "gateway_address", toml_string(*broker.gateway_address));
    if (broker.client_id) write_key(out, "client_id", fmt::format("{}", *broker.client_id));
    if (broker.order_timeout_ms) write_key(out, "order_timeout_ms", fmt::format("{}", *broker.order_timeout_ms));
    // Left out when false, since that is what reading gives for an absent key.
    if (broker.allow_insecure_http) write_key(out, "allow_insecure_http", "true");
    if (broker.ca_file) write_key(out, "ca_file", toml_string(*broker.ca_file));
    if (broker.max_message_mib) write_key(out, "max_message_mib", fmt::format("{}", *broker.max_message_mib));

    out += "\n[account]\n";
    if (account.id) write_key(out, "id", toml_string(*account.id));
    write_key(out, "allow_live", account.allow_live ? "true" : "false");

    out += "\n[ibkr]\n";
    write_key(out, "market_data_type", toml_string(market_data_type_name(ibkr.market_data_type)));
    write_key(out, "max_market_data_lines", fmt::format("{}", ibkr.max_market_data_lines));

    out += "\n[tui]\n";
    write_key(out, "refresh_ms", fmt::format("{}", tui.refresh_ms));
    if (tui.debug_log) write_key(out, "debug_log", toml_string(*tui.debug_log));
    write_key(out, "bell", tui.bell ? "true" : "false");

    out += "\n[guards]\n";
    write_key(out, "quote_max_age_ms", fmt::format("{}", guards.quote_max_age_ms));
    write_key(out, "max_order_quantity", toml_float(guards.max_order_quantity));
    write_key(out, "max_order_notional", toml_float(guards.max_order_notional));
    write_key(out, "price_band_pct", toml_float(guards.price_band_pct));
    write_key(out, "repeat_window_ms", fmt::format("{}", guards.repeat_window_ms));

    out += "\n[link]\n";
    write_key(out, "silence_s", fmt::format("{}", link.silence_s));
    write_key(out, "ping_s", fmt::format("{}", link.ping_s));
    write_key(out, "probe_s", fmt::format("{}", link.probe_s));
    write_key(out, "probe_timeout_s", fmt::format("{}", link.probe_timeout_s));
    write_key(out, "backoff_min_s", fmt::format("{}", link.backoff_min_s));
    write_key(out, "backoff_max_s", fmt::format("{}", link.backoff_max_s));
    write_key(out, "max_attempts", fmt::format("{}", link.max_attempts));
    write_key(out, "keep_alive_s", fmt::format("{}", link.keep_alive_s));

    out += "\n[journal]\n";
    if (journal.path) write_key(out, "path", toml_string(*journal.path));
    write_key(out, "enabled", journal.enabled ? "true" : "false");
    write_key(out, "required", journal.required ? "true" : "false");

    // Each binding becomes its own [[hotkeys]] table, in list order. An empty list had to be
    // written at the top instead, because after a table header the key would belong to that table.
    for (const HotkeyBinding& h : hotkeys) {
        out += "\n[[hotkeys]]\n";
        write_key(out, "key", toml_string(h.key));
        write_key(out, "action", toml_string(h.action));
        if (h.quantity) write_key(out, "quantity", toml_float(*h.quantity));
        if (h.price_offset) write_key(out, "price_offset", toml_float(*h.price_offset));
        if (h.ticks) write_key(out, "ticks", fmt::format("{}", *h.ticks));
    }
    return out;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Moving the credentials

// Moves plain-text credentials into the store and rewrites the file without them. Stops at the
// first failure; the load's result never depends on it. Only a file left holding the credentials
// after they were stored is reported, in one line naming the file.
void migrate_credentials(const Config& config, std::string_view text, const std::string& loaded_path,
                         const std::string& username, const std::string& password,
                         CredentialStore& store) {
    // Both entries have to be stored before the file is touched. If the second one fails, the file
    // still holds both values, and the next load tries again.
    auto user_entry = get_entry("username", &store);
    if (!user_entry || !user_entry->set_password(username)) return;
    auto password_entry = get_entry("password", &store);
    if (!password_entry || !password_entry->set_password(password)) return;

    std::string path = loaded_path;
    if (path.empty() || !util::is_valid_utf8(path)) {
        auto fallback = default_config_path();
        if (!fallback) return;
        path = std::move(*fallback);
    }

    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        // The error_code form reports a failure here instead of throwing, so a folder that cannot
        // be made ends only the migration and not the load.
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return;
    }

    // The file as the user wrote it, less the two lines; the whole record only where the lines
    // cannot be cut out on their own.
    std::optional<std::string> document = without_credential_lines(text);
    if (!document) {
        // Writing from the record loses the user's comments and layout, which is why it is only
        // the second choice.
        auto whole = config.to_toml();
        if (!whole) return;
        document = std::move(*whole);
    }
    // The credentials are already in the store; a file still holding them must not go unnoticed.
    if (auto replaced = util::replace_file(path, *document); !replaced) {
        util::diag("Could not remove the credentials from {}: {}", path, replaced.error());
    }
}

// Where the example configuration is: the package's copy, else the checkout this program was
// built from; both named when neither is there.
std::string example_config_text() {
    const std::string candidates[] = {"/usr/share/corvane/config.example.toml",
                                      CORVANE_INSTALL_PREFIX "/share/corvane/config.example.toml",
                                      CORVANE_SOURCE_ROOT "/config.example.toml"};
    // The first regular file in this order wins. stat follows links, so a link to a regular file
    // counts as well.
    for (const std::string& candidate : candidates) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return "config.example.toml (in /usr/share/corvane/ from the package, or the root of a source "
           "checkout)";
}

// Others than the owner could read the file while it held a password: it may be known already.
void warn_if_readable_by_others(const std::string& path, const struct stat& st) {
    // Only the read bits of group and others are kept: mode 0600 leaves 0 and says nothing, 0640
    // names the group, and 0644 names every user.
    const mode_t others = st.st_mode & (S_IRGRP | S_IROTH);
    if (others == 0) return;
    // st_mode also holds the file's type; the mask 07777 takes it off so that the message shows a
    // plain mode such as 0644.
    util::diag("Warning: {} holds a password and is readable by {} (mode {:04o}); run chmod 600 {} "
               "and consider changing the password",
               path, (others & S_IROTH) ? "every user" : "its group", st.st_mode & 07777, path);
}

void wipe(std::optional<std::string>& secret) {
    // Overwritten before reset gives the memory back. explicit_bzero is used because a compiler
    // may drop a plain memset of memory that is not read again.
    if (secret) explicit_bzero(secret->data(), secret->size());
    secret.reset();
}

}  // namespace

// Reading matches against these names and writing puts them into the file, so changing one also
// changes which existing files are accepted.
std::string_view market_data_type_name(IbkrMarketDataType type) {
    switch (type) {
        case IbkrMarketDataType::Live: return "live";
        case IbkrMarketDataType::Frozen: return "frozen";
        case IbkrMarketDataType::Delayed: return "delayed";
        case IbkrMarketDataType::DelayedFrozen: return "delayed-frozen";
    }
    // Reached only by a value outside the four names, such as one cast from a number.
    return "delayed-frozen";
}

// Used only when the file has no hotkeys key. These entries do not pass through hotkey_from, so
// its range checks are not applied to them.
std::vector<HotkeyBinding> default_hotkeys() {
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

Result<std::string> default_config_path() {
    // An absolute folder only: a relative one would put the file wherever the program started.
    const auto folder = [](const char* name) -> std::optional<fs::path> {
        const char* value = std::getenv(name);
        // Null and empty are tested before the first character is looked at, since getenv gives
        // null for an unset variable.
        if (!value || !*value || !util::is_valid_utf8(value) || value[0] != '/') return std::nullopt;
        return fs::path(value);
    };
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Once set, XDG_CONFIG_HOME decides: an unusable value is an error and not a step back to
    // HOME, which could load another file than the user meant. An empty value counts as unset. The
    // value /srv/conf gives /srv/conf/corvane/config.toml.
    if (xdg && *xdg) {
        if (const auto base = folder("XDG_CONFIG_HOME")) return (*base / "corvane" / "config.toml").string();
        return std::unexpected(Error::config(fmt::format(
            "XDG_CONFIG_HOME is not an absolute path ({}); set it to one, or unset it", util::terminal_safe(xdg))));
    }
    if (const auto home = folder("HOME")) return (*home / ".config" / "corvane" / "config.toml").string();
    return std::unexpected(Error::config("Cannot determine home directory"));
}

// More lenient than default_config_path: an XDG_STATE_HOME that is unset, relative or not UTF-8 is
// passed over without an error, and the path is built under HOME instead.
Result<std::string> default_journal_path() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/' && util::is_valid_utf8(state))
        return (fs::path(state) / "corvane" / "journal.db").string();
    const char* home = std::getenv("HOME");
    if (!home || !util::is_valid_utf8(home)) {
        return std::unexpected(Error::config("Cannot determine home directory for the journal"));
    }
    return (fs::path(home) / ".local" / "state" / "corvane" / "journal.db").string();
}

std::optional<std::string> without_credential_lines(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    const toml::table* broker = root["broker"].as_table();
    // An inline table can have other keys on the same line as the credentials, and they would be
    // lost with it.
    if (!broker || broker->is_inline()) return std::nullopt;
    // Lines to drop, 1-based, first to last of each credential's key and value.
    std::vector<std::pair<std::size_t, std::size_t>> drop;
    for (const auto& [key, node] : *broker) {
        if (key.str() != "username" && key.str() != "password") continue;
        const auto& from = key.source().begin;
        const auto& to = node.source().end;
        if (!from || !to) return std::nullopt;
        // Runs from the key's line to the last line of its value, so a multi-line string goes as a
        // whole.
        drop.emplace_back(from.line, to.line);
    }
    std::string out;
    std::size_t line = 1, start = 0;
    while (start < text.size()) {
        // On a last line without a newline find gives npos, which min turns into the end of the
        // text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const bool dropped = std::ranges::any_of(drop, [&](const auto& r) { return line >= r.first && line <= r.second; });
        // The newline is put back only where there was one, so the lines that are kept stay the
        // same byte for byte.
        if (!dropped) out.append(text.substr(start, end - start)).append(end < text.size() ? "\n" : "");
        start = end + 1;
        ++line;
    }
    // The rest must read as the same record, without the credentials, and nothing else.
    auto before = parse_config(text, "", nullptr);
    auto after = parse_config(out, "", nullptr);
    if (!before || !after) return std::nullopt;
    // Cleared only in `before`: a credential still present in `after` makes the two records
    // differ, and the cut is given up.
    before->broker.username.reset();
    before->broker.password.reset();
    if (!(*before == *after)) return std::nullopt;
    return out;
}

// Works on text alone: it touches neither the file nor the credential store, and leaves any
// credentials in the record it returns. load adds those steps.
Result<Config> Config::parse(std::string_view text, std::string_view source, std::vector<std::string>* warnings) {
    if (!util::is_valid_utf8(text)) {
        return std::unexpected(Error::config(
            fmt::format("Failed to read {}: stream did not contain valid UTF-8", source)));
    }
    auto parsed = parse_config(text, source, warnings);
    if (!parsed) {
        return std::unexpected(Error::config(fmt::format("Failed to parse {}: {}", source, parsed.error())));
    }
    return std::move(*parsed);
}

// Without a path the default one is used, and a null store means the default store. A fault up to
// the end of parsing is returned as an error; what happens to the credentials afterwards does not
// change the result.
Result<Config> Config::load(std::optional<std::string> path, CredentialStore* store) {
    std::string file;
    if (path) {
        file = std::move(*path);
    } else {
        auto fallback = default_config_path();
        if (!fallback) return std::unexpected(fallback.error());
        file = std::move(*fallback);
    }

    struct stat st {};
    // Asked before opening, so that a first start is told where to copy an example from. `st` is
    // needed again later to judge who could read the file.
    if (::stat(file.c_str(), &st) != 0) {
        return std::unexpected(Error::config(fmt::format("Config file not found: {}. Copy {} to {}", file,
                                                         example_config_text(), file)));
    }

    auto text = read_text_file(file);
    if (!text) return std::unexpected(Error::config(fmt::format("Failed to read {}: {}", file, text.error())));

    std::vector<std::string> warnings;
    auto parsed = parse(*text, file, &warnings);
    if (!parsed) {
        // The text may hold a password even when it does not parse.
        explicit_bzero(text->data(), text->size());
        return std::unexpected(parsed.error());
    }
    for (const std::string& warning : warnings) util::diag("Warning: {}", warning);
    Config config = std::move(*parsed);

    // Taken out before the record is used further, so the returned Config has neither value,
    // whether or not the migration succeeds.
    std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
    std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
    // Judged by the mode found before any rewrite, since that is the one the password was exposed
    // under. A password without a username is enough for the warning.
    if (password && !password->empty()) warn_if_readable_by_others(file, st);
    // Both have to be present and not empty; with only one of them, nothing is stored and the file
    // stays as it is.
    if (username && password && !username->empty() && !password->empty()) {
        migrate_credentials(config, *text, file, *username, *password,
                            store ? *store : default_credential_store());
    }
    // Comes after the migration, which still reads the text to cut the credential lines out of it.
    explicit_bzero(text->data(), text->size());
    wipe(username);
    wipe(password);
    return config;
}

}  // namespace corvane
