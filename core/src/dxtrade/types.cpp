// The envelope decoder and the conversion of an envelope into a typed DxTradeMessage.

#include "dxtrade/wire.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "dxtrade/debug_line.h"
#include "dxtrade/json_fields.h"
#include "types_json.h"
#include "util/debug.h"
#include "util/json_parse.h"

namespace corvane::dxtrade::types {

using simdjson::dom::element;
using simdjson::dom::element_type;
using fields::kind_of;
using fields::last_member;

bool debug_enabled() {
    static const bool on = util::read_debug_env();
    return on;
}

std::string value_to_string(element value) {
    switch (value.type()) {
        case element_type::NULL_VALUE:
            return {};
        case element_type::STRING:
            return std::string(value.get_string().value_unsafe());
        default:
            return corvane::types::to_compact_json(value);
    }
}

std::string value_to_string(const std::optional<element>& value) {
    return value ? value_to_string(*value) : std::string();
}

std::string value_to_string(const RawJson& value) {
    // A separate parser: callers may hold elements of the frame parser.
    thread_local simdjson::dom::parser parser;
    const util::JsonDocument document(parser, value.text);
    if (document.error()) return value.text;
    return value_to_string(document.root());
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80 && chars++ == max_chars) return text.substr(0, i);
    }
    return text;
}

namespace {

element null_element() {
    static const element null_value = [] {
        static simdjson::dom::parser parser;
        return parser.parse(std::string_view("null")).value_unsafe();
    }();
    return null_value;
}

std::string compact(const std::optional<element>& value) {
    return value ? corvane::types::to_compact_json(*value) : std::string("null");
}

messages::Unhandled unhandled(const WsEnvelope& envelope) {
    return {std::string(envelope.type), RawJson{compact(envelope.body)}};
}

DxTradeMessage failed(const WsEnvelope& envelope, const Error& error) {
    debug_line("[ws] Failed to parse {} body: {}", envelope.type, error.message());
    return unhandled(envelope);
}

// A list body: a JSON array whose elements all decode, or the first element's error.
template <class T, class Reader>
Result<std::vector<T>> read_list(element body, Reader read) {
    simdjson::dom::array array;
    if (body.get_array().get(array))
        return std::unexpected(Error::json(fmt::format("invalid type: {}, expected an array", kind_of(body))));
    std::vector<T> out;
    out.reserve(array.size());
    for (element item : array) {
        auto value = read(item);
        if (!value) return std::unexpected(std::move(value.error()));
        out.push_back(std::move(*value));
    }
    return out;
}

// The same, each element read in place into the list by a reader `Status(element, T&)`.
template <class T, class Reader>
Result<std::vector<T>> read_list_into(element body, Reader read_into) {
    simdjson::dom::array array;
    if (body.get_array().get(array))
        return std::unexpected(Error::json(fmt::format("invalid type: {}, expected an array", kind_of(body))));
    std::vector<T> out;
    out.reserve(array.size());
    for (element item : array)
        if (auto status = read_into(item, out.emplace_back()); !status) return std::unexpected(std::move(status.error()));
    return out;
}

// Name of the first member of the order's "instruments" object in byte order.
std::optional<std::string> first_instrument_name(element order) {
    auto instruments = last_member(order, "instruments");
    simdjson::dom::object object;
    if (!instruments || instruments->get_object().get(object)) return std::nullopt;
    std::optional<std::string_view> first;
    for (auto field : object)
        if (!first || field.key < *first) first = field.key;
    if (!first) return std::nullopt;
    return std::string(*first);
}

void complete_order(Order& order, element raw, const std::string& account_id) {
    if (!order.account && !account_id.empty()) order.account = account_id;
    if (!order.instrument) order.instrument = first_instrument_name(raw);
    if (!order.side && order.quantity) order.side = *order.quantity < 0 ? "SELL" : "BUY";
    if (!order.tif) order.tif = order.timeInForce;
    if (!order.issueTime && order.createdTime)
        order.issueTime = corvane::types::epoch_ms_to_iso(*order.createdTime);
    if (!order.transactionTime) {
        if (order.lastFillTime)
            order.transactionTime = corvane::types::epoch_ms_to_iso(*order.lastFillTime);
        else if (order.modifiedTime)
            order.transactionTime = corvane::types::epoch_ms_to_iso(*order.modifiedTime);
    }
}

DxTradeMessage accounts_message(const WsEnvelope& envelope, element body) {
    auto decoded = read_accounts_body(body);
    if (!decoded) return failed(envelope, decoded.error());
    return messages::Accounts{std::move(decoded->availableAccounts), std::move(decoded->currentAccount)};
}

DxTradeMessage account_switched_message(element body) {
    std::string id;
    if (auto member = last_member(body, "accountId"); member && member->is_string())
        id = std::string(member->get_string().value_unsafe());
    debug_line("[ws] ACCOUNT_SWITCHED to {}", id);
    return messages::AccountSwitched{std::move(id)};
}

DxTradeMessage account_metrics_message(const WsEnvelope& envelope, element body, std::string account_id) {
    auto decoded = read_account_metrics_body(body);
    if (!decoded) return failed(envelope, decoded.error());
    if (!decoded->allMetrics) return unhandled(envelope);
    return messages::AccountMetrics{std::move(account_id), std::move(*decoded->allMetrics)};
}

DxTradeMessage orders_message(const WsEnvelope& envelope, element body, std::string account_id) {
    if (debug_enabled()) debug_line("[ws] ORDERS raw body: {}", compact(envelope.body));
    auto orders = read_list_into<Order>(body, corvane::types::read_order_into);
    if (!orders) return failed(envelope, orders.error());
    // The raw elements are needed again for the "instruments" member names.
    simdjson::dom::array raw = body.get_array().value_unsafe();
    std::size_t i = 0;
    for (element item : raw) complete_order((*orders)[i++], item, account_id);
    return messages::Orders{std::move(account_id), std::move(*orders)};
}

DxTradeMessage positions_message(const WsEnvelope& envelope, element body, std::string account_id) {
    if (debug_enabled()) debug_line("[ws] POSITIONS raw body: {}", compact(envelope.body));
    auto positions = read_list_into<Position>(body, corvane::types::read_position_into);
    if (!positions) return failed(envelope, positions.error());
    return messages::Positions{std::move(account_id), std::move(*positions)};
}

DxTradeMessage quotes_message(const WsEnvelope& envelope, element body) {
    auto wires = read_list<QuoteWire>(body, read_quote);
    if (!wires) return failed(envelope, wires.error());
    messages::Quotes message;
    message.quotes.reserve(wires->size());
    for (auto& w : *wires)
        if (w.symbol) message.quotes.push_back({w.bid, w.ask, w.markPrice, w.date, std::move(*w.symbol)});
    return message;
}

DxTradeMessage trades_message(const WsEnvelope& envelope, element body) {
    auto wires = read_list<TradeWire>(body, read_trade);
    if (!wires) return failed(envelope, wires.error());
    messages::Trades message;
    message.quotes.reserve(wires->size());
    for (auto& w : *wires)
        if (w.symbol) message.quotes.push_back({std::nullopt, std::nullopt, w.last, w.time, std::move(*w.symbol)});
    return message;
}

// Summary records carry day statistics that PriceQuote has no place for: decoded (so a bad
// body is reported) but they contribute no quotes.
DxTradeMessage summaries_message(const WsEnvelope& envelope, element body) {
    auto wires = read_list<SummaryWire>(body, read_summary);
    if (!wires) return failed(envelope, wires.error());
    return messages::Summaries{};
}

DxTradeMessage short_locate_message(const WsEnvelope& envelope, element body) {
    auto decoded = read_short_locate_body(body);
    if (!decoded) return failed(envelope, decoded.error());
    return messages::ShortLocateDestinations{std::move(decoded->destinationCodes)};
}

DxTradeMessage instruments_message(const WsEnvelope& envelope, element body) {
    auto instruments = read_list_into<Instrument>(body, corvane::types::read_instrument_into);
    if (!instruments) return failed(envelope, instruments.error());
    return messages::Instruments{std::move(*instruments)};
}

}  // namespace

Result<WsEnvelope> decode_envelope(element root) {
    simdjson::dom::object object;
    if (root.get_object().get(object))
        return std::unexpected(
            Error::json(fmt::format("invalid type: {}, expected an envelope object", kind_of(root))));

    // Envelopes have a handful of keys; sorting the views finds a repeated one.
    std::vector<std::string_view> keys;
    keys.reserve(object.size());
    WsEnvelope envelope;
    bool has_type = false;
    for (auto field : object) {
        keys.push_back(field.key);
        if (field.key == "type") {
            if (!field.value.is_string())
                return std::unexpected(Error::json(fmt::format(
                    "invalid type for field `type`: expected a string, found {}", kind_of(field.value))));
            envelope.type = field.value.get_string().value_unsafe();
            has_type = true;
        } else if (field.key == "accountId") {
            envelope.accountId = field.value.is_null() ? std::nullopt : std::optional(field.value);
        } else if (field.key == "body") {
            envelope.body = field.value.is_null() ? std::nullopt : std::optional(field.value);
        }
    }
    std::sort(keys.begin(), keys.end());
    if (auto dup = std::adjacent_find(keys.begin(), keys.end()); dup != keys.end())
        return std::unexpected(Error::json(fmt::format("duplicate field `{}`", *dup)));
    if (!has_type) return std::unexpected(Error::json("missing field `type`"));
    return envelope;
}

Result<WsEnvelope> parse_envelope(const util::JsonDocument& document) {
    if (auto error = document.error()) return std::unexpected(corvane::types::json_error(error));
    return decode_envelope(document.root());
}

DxTradeMessage into_message(const WsEnvelope& envelope) {
    std::string account_id = value_to_string(envelope.accountId);
    const element body = envelope.body.value_or(null_element());
    const std::string_view type = envelope.type;
    if (type == "ACCOUNTS") return accounts_message(envelope, body);
    if (type == "ACCOUNT_SWITCHED") return account_switched_message(body);
    if (type == "ACCOUNT_METRICS") return account_metrics_message(envelope, body, std::move(account_id));
    if (type == "ORDERS") return orders_message(envelope, body, std::move(account_id));
    if (type == "POSITIONS") return positions_message(envelope, body, std::move(account_id));
    if (type == "QUOTE") return quotes_message(envelope, body);
    if (type == "TRADE") return trades_message(envelope, body);
    if (type == "SUMMARY") return summaries_message(envelope, body);
    if (type == "SHORT_LOCATE_DESTINATIONS") return short_locate_message(envelope, body);
    if (type == "INSTRUMENTS") return instruments_message(envelope, body);
    return unhandled(envelope);
}

}  // namespace corvane::dxtrade::types
