#pragma once
// The TOML configuration file: schema, defaults, and the move of plain-text DXtrade
// credentials into the credential store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "credentials.h"
#include "error.h"
#include "orders/guard_settings.h"

namespace corvane {

enum class BrokerType { DxTrade, Ibkr };

// How long an order request waits for the broker's answer unless `order_timeout_ms` says
// otherwise; after that its outcome is unknown.
inline constexpr std::uint32_t kDefaultOrderTimeoutMs = 5000;
inline constexpr std::uint32_t kMaxOrderTimeoutMs = 600000;

// The largest push message (and frame) a DXtrade session accepts unless `max_message_mib` says
// otherwise: a whole account's ORDERS list is one message (100k orders are about 52 MB). The
// bound keeps a peer from making the client reserve more.
inline constexpr std::uint32_t kDefaultMaxMessageMib = 256;
inline constexpr std::uint32_t kMaxMessageMibBound = 2048;

struct BrokerConfig {
    BrokerType broker_type = BrokerType::DxTrade;
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<std::int32_t> client_id;
    std::optional<std::uint32_t> order_timeout_ms;  // 1 to kMaxOrderTimeoutMs
    // A DXtrade base_url must be https:// unless its host is a loopback address or this is set.
    bool allow_insecure_http = false;
    // Trust anchors (PEM file) for the DXtrade site in place of the system store.
    std::optional<std::string> ca_file;
    std::optional<std::uint32_t> max_message_mib;   // DXtrade: 1 to kMaxMessageMibBound
    // Never read from or written to the file. Set by the reconnecting layer so that a fresh IBKR
    // session keeps the client id its working orders belong to: used as given, no offset added.
    std::optional<std::int32_t> exact_client_id;
    // Never read from or written to the file either. Set by the reconnecting layer: the client
    // ids its earlier sessions placed orders under (those orders stay ours), and the lowest
    // order id a fresh session may use (ids are never used twice within the layer's life).
    std::vector<std::int32_t> own_client_ids;
    std::optional<std::int32_t> order_id_floor;
    std::optional<std::string> username;  // only ever present while loading
    std::optional<std::string> password;  // only ever present while loading
    bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;
    bool operator==(const AccountConfig&) const = default;
};

// The kind of IBKR market data asked for (TWS's market data types).
enum class IbkrMarketDataType { Live, Frozen, Delayed, DelayedFrozen };

// The configuration's words for the types: "live", "frozen", "delayed", "delayed-frozen".
std::string_view market_data_type_name(IbkrMarketDataType type);

struct IbkrConfig {
    // Delayed-frozen works on a paper account without market data subscriptions: TWS still sends
    // live data where the account has it, delayed data where not, and the last delayed values
    // while the market is closed.
    IbkrMarketDataType market_data_type = IbkrMarketDataType::DelayedFrozen;
    // Market data lines (watched symbols) open at once; IB's default allowance is 100.
    std::uint32_t max_market_data_lines = 100;
    bool operator==(const IbkrConfig&) const = default;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;
    bool bell = false;                      // ring on fills and rejections
    bool operator==(const TuiConfig&) const = default;
};

// How a front end that stays connected watches and restores its link (core/src/session).
// Seconds; 0 switches a check off where noted.
struct LinkConfig {
    std::uint32_t silence_s = 15;        // DXtrade: push channel silent this long = lost (0: off)
    std::uint32_t ping_s = 5;            // DXtrade: WebSocket ping after this much quiet (0: off)
    std::uint32_t probe_s = 10;          // IBKR: ask TWS the time after this much quiet (0: off)
    std::uint32_t probe_timeout_s = 5;   // IBKR: no answer within this = lost (at least 1)
    std::uint32_t backoff_min_s = 1;     // first wait before reconnecting (at least 1)
    std::uint32_t backoff_max_s = 30;    // the wait doubles up to this (at least backoff_min_s)
    std::uint32_t max_attempts = 0;      // reconnect attempts per outage; 0: forever
    std::uint32_t keep_alive_s = 30;     // DXtrade: a cheap authenticated request this often (0: off)
    bool operator==(const LinkConfig&) const = default;
};

// A hotkey's price offset is at most this (a larger one is a typing accident).
inline constexpr double kMaxPriceOffset = 1e6;
// A hotkey's quantity is at most this (the order check's own ceiling).
inline constexpr double kMaxHotkeyQuantity = 1e9;

// The order journal (journal/journal.h): every order-changing request recorded before it is sent.
struct JournalConfig {
    std::optional<std::string> path;  // absent: default_journal_path()
    bool enabled = true;
    // A journal that cannot be opened or written stops orders; false lets them go unrecorded.
    bool required = true;
    bool operator==(const JournalConfig&) const = default;
};

struct HotkeyBinding {
    std::string key;
    std::string action;
    std::optional<double> quantity;
    std::optional<double> price_offset;
    std::optional<std::int64_t> ticks{};  // nudge_up / nudge_down: minimum ticks per press
    bool operator==(const HotkeyBinding&) const = default;
};

std::vector<HotkeyBinding> default_hotkeys();

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    IbkrConfig ibkr;
    TuiConfig tui;
    // The order guards of every front end: [guards], else the same keys under [tui].
    orders::GuardSettings guards;
    LinkConfig link;
    JournalConfig journal;
    std::vector<HotkeyBinding> hotkeys;
    std::optional<std::string> theme;

    // Loads from `path`, or from default_config_path() when absent. Plain-text credentials are
    // moved into `store` (the process-wide default store when null) and stripped from the file.
    static Result<Config> load(std::optional<std::string> path, CredentialStore* store = nullptr);

    // Reads a configuration document without touching files or the store: the record as
    // written, credentials included. `source` names the document in error texts.
    // `warnings`, when given, receives one line per key the schema does not know ("{source}:
    // line {n}: unknown key `account.alow_live` (did you mean `allow_live`?)").
    static Result<Config> parse(std::string_view text, std::string_view source,
                                std::vector<std::string>* warnings = nullptr);

    // The record as a TOML document that loads back to an equal record: every key in field
    // order, optional keys only when present, never `username` or `password`. Fails only for a
    // value TOML cannot hold (a refresh_ms beyond the signed 64-bit range).
    std::expected<std::string, std::string> to_toml() const;

    bool operator==(const Config&) const = default;
};

// $XDG_CONFIG_HOME/corvane/config.toml, or $HOME/.config/corvane/config.toml when
// XDG_CONFIG_HOME is unset or empty; an empty or relative HOME (or XDG_CONFIG_HOME) is refused.
Result<std::string> default_config_path();

// The document without the lines that set broker.username and broker.password, everything else
// (comments, order, layout) as written; nullopt when they cannot be cut out line by line (an
// inline table) or the rest would not read back the same.
std::optional<std::string> without_credential_lines(std::string_view text);

// XDG_STATE_HOME/corvane/journal.db when XDG_STATE_HOME is set (and absolute), else
// HOME/.local/state/corvane/journal.db.
Result<std::string> default_journal_path();

}  // namespace corvane
