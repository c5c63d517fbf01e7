#pragma once
// DXtrade push messages: the envelope of each JSON part of an Atmosphere frame, the wire
// records of the bodies, the typed DxTradeMessage and the frame parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <simdjson.h>

#include "util/json_parse.h"

#include "types.h"
#include "error.h"

namespace corvane::dxtrade::types {

// The debug switch of this module: CORVANE_DEBUG read once, at first use.
bool debug_enabled();

// Text of a JSON value used as an id: null gives "", a number its JSON text, a string itself
// (unquoted), anything else its compact JSON.
std::string value_to_string(simdjson::dom::element value);
std::string value_to_string(const std::optional<simdjson::dom::element>& value);
std::string value_to_string(const RawJson& value);

// The first `max_chars` UTF-8 characters of `text` (never cuts inside a character).
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// ---- Wire records of the bodies ----

struct DxTradeAccount {
    RawJson id;  // any JSON value, as received
    std::optional<std::string> accountCode;
    std::optional<bool> paperMoney;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;
    bool operator==(const DxTradeAccount&) const = default;
};

struct AccountsBody {
    std::optional<DxTradeAccount> currentAccount;
    std::vector<DxTradeAccount> availableAccounts;
};

struct AccountMetricsBody {
    std::optional<AccountMetrics> allMetrics;
};

struct ShortLocateDestinationsBody {
    std::vector<std::string> destinationCodes;
};

struct QuoteWire {
    std::optional<std::string> symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> markPrice;
    std::optional<std::int64_t> date;
};

struct TradeWire {
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<std::int64_t> volume;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> lastDirection;
};

struct SummaryWire {
    std::optional<std::string> symbol;
    std::optional<double> dayHigh;
    std::optional<double> dayLow;
    std::optional<double> dayOpen;
    std::optional<double> dayClosePrice;
    std::optional<double> prevDayClose;
    std::optional<std::int64_t> openInterest;
    std::optional<std::int64_t> quantity;
};

// Body decoders (a repeated key keeps its last value; unknown keys are ignored).
Result<DxTradeAccount> read_account(simdjson::dom::element value);
Result<AccountsBody> read_accounts_body(simdjson::dom::element value);
Result<AccountMetricsBody> read_account_metrics_body(simdjson::dom::element value);
Result<ShortLocateDestinationsBody> read_short_locate_body(simdjson::dom::element value);
Result<QuoteWire> read_quote(simdjson::dom::element value);
Result<TradeWire> read_trade(simdjson::dom::element value);
Result<SummaryWire> read_summary(simdjson::dom::element value);

// ---- Envelope ----

// One decoded frame part. Its members point into the parser that decoded it and stay valid
// until that parser parses again.
struct WsEnvelope {
    std::string_view type;
    std::optional<simdjson::dom::element> accountId;  // absent or null
    std::optional<simdjson::dom::element> body;       // absent or null
};

// Checks the envelope object: "type" a string and required, a key present twice is an error.
Result<WsEnvelope> decode_envelope(simdjson::dom::element root);
// Decodes a parsed text (one JSON value, whitespace around it allowed); a text that did not
// parse is a Json error. The envelope's elements live as long as the document.
Result<WsEnvelope> parse_envelope(const util::JsonDocument& document);

// ---- Typed messages ----

namespace messages {
struct Accounts {
    std::vector<DxTradeAccount> available;
    std::optional<DxTradeAccount> current;
};
struct AccountSwitched {
    std::string account_id;
};
struct AccountMetrics {
    std::string account_id;
    corvane::AccountMetrics metrics;
};
struct Orders {
    std::string account_id;
    std::vector<Order> orders;
};
struct Positions {
    std::string account_id;
    std::vector<Position> positions;
};
struct Instruments {
    std::vector<Instrument> instruments;
};
struct Quotes {
    std::vector<PriceQuote> quotes;
};
struct Trades {
    std::vector<PriceQuote> quotes;
};
struct Summaries {
    std::vector<PriceQuote> quotes;
};
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
};
struct Unhandled {
    std::string msg_type;
    RawJson body;  // exactly as received (compact); "null" when absent
};
}  // namespace messages

// Alternative order is part of the contract (index() is the variant's number).
using DxTradeMessage =
    std::variant<messages::Accounts, messages::AccountSwitched, messages::AccountMetrics,
                 messages::Orders, messages::Positions, messages::Instruments, messages::Quotes,
                 messages::Trades, messages::Summaries, messages::ShortLocateDestinations,
                 messages::Unhandled>;

// Never fails: a body that does not decode gives Unhandled (with a debug line).
DxTradeMessage into_message(const WsEnvelope& envelope);

// ---- Atmosphere frames ----

struct AtmosphereFrame {
    std::optional<std::string> tracking_id;
    std::vector<DxTradeMessage> messages;
};

// 36 bytes of '-', ASCII digits and A-F/a-f.
bool is_tracking_id(std::string_view part);

// Splits one text frame at every '|' and decodes each JSON part. Never fails; parts that
// cannot be used are dropped (with a debug line). Uses a parser kept per thread.
AtmosphereFrame parse_atmosphere_frame(std::string_view text);

}  // namespace corvane::dxtrade::types
