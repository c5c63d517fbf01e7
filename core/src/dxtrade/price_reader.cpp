#include "dxtrade/price_reader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <simdjson.h>

#include "util/ascii.h"

namespace corvane::dxtrade::types {

namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view kQuotePrefix = R"({"type":"QUOTE",)";
constexpr std::string_view kTradePrefix = R"({"type":"TRADE",)";
// Deeper values are left to the DOM reader (which has its own depth limit).
constexpr int kMaxDepth = 32;

// Longer number texts are read by the DOM parser: On-Demand's double reader (simdjson 3.0)
// misreads some long fractions, e.g. 0.0888...842 with 80 digits came back near 1e-61.
constexpr std::size_t kLongNumber = 19;

// A long number text read as the DOM parser reads it, the number being a whole document.
bool read_long_double(std::string_view text, double& out) {
    thread_local simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    simdjson::dom::element element;
    return !parser.parse(padded).get(element) && !element.get_double().get(out);
}

// A number as the DOM parser stores it: a signed integer, an unsigned one or a double, so
// that whatever the DOM parser refuses (an integer beyond 64 bits, a double out of range) fails
// here too. `is_signed` tells whether it was a signed integer. A short number is parsed once
// (get_number); a long one is typed first and read by its own getter or by the DOM parser.
bool read_number(od::value value, double& out, bool* is_signed = nullptr, std::int64_t* as_int = nullptr) {
    // The raw token runs on over the whitespace after the number.
    std::string_view text = value.raw_json_token();
    if (text.size() > kLongNumber) text = util::trim(text);
    od::number_type type;
    od::number number;
    const bool short_text = text.size() <= kLongNumber;
    if (short_text) {
        if (value.get_number().get(number)) return false;
        type = number.get_number_type();
    } else if (value.get_number_type().get(type)) {
        return false;
    }
    if (is_signed) *is_signed = type == od::number_type::signed_integer;
    switch (type) {
        case od::number_type::signed_integer: {
            std::int64_t n;
            if (short_text) n = number.get_int64();
            else if (value.get_int64().get(n)) return false;
            if (as_int) *as_int = n;
            out = static_cast<double>(n);
            return true;
        }
        case od::number_type::unsigned_integer: {
            std::uint64_t n;
            if (short_text) n = number.get_uint64();
            else if (value.get_uint64().get(n)) return false;
            out = static_cast<double>(n);
            return true;
        }
        case od::number_type::floating_point_number:
            if (short_text) return out = number.get_double(), true;
            return read_long_double(text, out);
        default:
            return false;
    }
}

// Reads a value whole so that everything the DOM parser would check is checked; false on any
// error or on a value too deep to follow.
bool consume(od::value value, int depth) {
    od::json_type type;
    if (depth > kMaxDepth || value.type().get(type)) return false;
    switch (type) {
        case od::json_type::object: {
            od::object object;
            if (value.get_object().get(object)) return false;
            for (auto member : object) {
                od::field field;
                std::string_view key;
                if (std::move(member).get(field) || field.unescaped_key().get(key) || !consume(field.value(), depth + 1))
                    return false;
            }
            return true;
        }
        case od::json_type::array: {
            od::array array;
            if (value.get_array().get(array)) return false;
            for (auto item : array) {
                od::value element;
                if (std::move(item).get(element) || !consume(element, depth + 1)) return false;
            }
            return true;
        }
        case od::json_type::string: {
            std::string_view text;
            return !value.get_string().get(text);
        }
        case od::json_type::number: {
            double number;
            return read_number(value, number);
        }
        case od::json_type::boolean: {
            bool flag;
            return !value.get_bool().get(flag);
        }
        case od::json_type::null: {
            bool null = false;
            return !value.is_null().get(null) && null;
        }
    }
    return false;
}

// True when the value is a well-formed null (the field is then absent).
bool read_null(od::value value, od::json_type type) {
    bool null = false;
    return type == od::json_type::null && !value.is_null().get(null) && null;
}

// The readers below mirror the DOM field readers for the values they accept and refuse
// (false) everything else, including values the DOM reader would refuse.
bool read(od::value value, std::optional<std::string>& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (read_null(value, type)) return out.reset(), true;
    std::string_view text;
    if (type != od::json_type::string || value.get_string().get(text)) return false;
    out.emplace(text);
    return true;
}

bool read(od::value value, std::optional<double>& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (read_null(value, type)) return out.reset(), true;
    double number;
    if (type != od::json_type::number || !read_number(value, number)) return false;
    out = number;
    return true;
}

// Only what the DOM stores as a signed integer.
bool read(od::value value, std::optional<std::int64_t>& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (read_null(value, type)) return out.reset(), true;
    double number;
    bool is_signed = false;
    std::int64_t integer = 0;
    if (type != od::json_type::number || !read_number(value, number, &is_signed, &integer) || !is_signed)
        return false;
    out = integer;
    return true;
}

using Slot = std::variant<std::nullptr_t, std::optional<std::string>*, std::optional<double>*,
                          std::optional<std::int64_t>*>;

// A key as written against a name: the same bytes, then the closing quote. (A mismatch stops
// the loop at the key's closing quote at the latest, since names hold no quote.)
template <std::size_t N>
bool key_is(od::raw_json_string key, const char (&name)[N]) {
    const char* text = key.raw();
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (text[i] != name[i]) return false;
    return text[N - 1] == '"';
}

// Whether a key, as written, holds an escape (it then has to be unescaped to be compared).
bool has_escape(od::raw_json_string key) {
    const char* c = key.raw();
    while (*c != '"' && *c != '\\') ++c;
    return *c == '\\';
}

// One record of the body: known keys into their fields (a repeated key keeps its last value),
// other members read whole and dropped.
template <class Record>
bool read_record(od::value value, Record& record) {
    od::object object;
    if (value.get_object().get(object)) return false;
    for (auto member : object) {
        od::field field;
        if (std::move(member).get(field)) return false;
        // Compared as written: a key equal to a plain name up to its closing quote holds no
        // escape. Only a key with an escape is unescaped and compared again.
        const od::raw_json_string raw = field.key();
        Slot known = record.field([&](const auto& name) { return key_is(raw, name); });
        if (std::holds_alternative<std::nullptr_t>(known) && has_escape(raw)) {
            std::string_view key;
            if (field.unescaped_key().get(key)) return false;
            known = record.field([&](const auto& name) { return key == std::string_view(name); });
        }
        const bool ok = std::visit(
            [&](auto slot) {
                if constexpr (std::is_same_v<decltype(slot), std::nullptr_t>) return consume(field.value(), 2);
                else return read(field.value(), *slot);
            },
            known);
        if (!ok) return false;
    }
    return true;
}

struct QuoteRecord {
    QuoteWire wire;
    // `is` tests the member's key against a name.
    template <class Is>
    Slot field(Is is) {
        if (is("symbol")) return &wire.symbol;
        if (is("bid")) return &wire.bid;
        if (is("ask")) return &wire.ask;
        if (is("markPrice")) return &wire.markPrice;
        if (is("date")) return &wire.date;
        return nullptr;
    }
    std::optional<PriceQuote> quote() {
        if (!wire.symbol) return std::nullopt;
        return PriceQuote{wire.bid, wire.ask, wire.markPrice, wire.date, std::move(*wire.symbol)};
    }
};

struct TradeRecord {
    TradeWire wire;
    template <class Is>
    Slot field(Is is) {
        if (is("symbol")) return &wire.symbol;
        if (is("last")) return &wire.last;
        if (is("volume")) return &wire.volume;
        if (is("quantity")) return &wire.quantity;
        if (is("time")) return &wire.time;
        if (is("lastDirection")) return &wire.lastDirection;
        return nullptr;
    }
    std::optional<PriceQuote> quote() {
        if (!wire.symbol) return std::nullopt;
        return PriceQuote{std::nullopt, std::nullopt, wire.last, wire.time, std::move(*wire.symbol)};
    }
};

// The body array; records without a symbol give no quote.
template <class Record>
bool read_body(od::value value, std::vector<PriceQuote>& quotes) {
    od::array array;
    if (value.get_array().get(array)) return false;
    for (auto item : array) {
        od::value element;
        Record record;
        if (std::move(item).get(element) || !read_record(element, record)) return false;
        if (auto quote = record.quote()) quotes.push_back(std::move(*quote));
    }
    return true;
}

// Nothing follows the root value (the iterator is past the last token).
bool at_end(od::document& doc) {
    auto location = doc.current_location();
    return doc.is_alive() && location.error() == simdjson::OUT_OF_BOUNDS;
}

// The envelope: "type" first (the prefix checked that), then "accountId" and "body" at most
// once each and nothing else, and nothing after the object.
template <class Record>
bool read_envelope(od::document& doc, std::vector<PriceQuote>& quotes) {
    od::object object;
    if (doc.get_object().get(object)) return false;
    bool type = false, account = false, body = false;
    for (auto member : object) {
        od::field field;
        std::string_view key;
        if (std::move(member).get(field) || field.unescaped_key().get(key)) return false;
        bool ok = false;
        if (key == "type" && !type) {
            std::string_view text;
            type = ok = !field.value().get_string().get(text);
        } else if (key == "accountId" && !account) {
            account = ok = consume(field.value(), 1);
        } else if (key == "body" && !body && type) {
            body = ok = read_body<Record>(field.value(), quotes);
        }
        if (!ok) return false;
    }
    return body && at_end(doc);
}

}  // namespace

std::optional<DxTradeMessage> read_price_message(std::string_view part) {
    const bool quote = part.starts_with(kQuotePrefix);
    if ((!quote && !part.starts_with(kTradePrefix)) || debug_enabled()) return std::nullopt;
    // On-Demand reads past the end of its input: a padded copy, reused per thread.
    thread_local od::parser parser;
    thread_local std::string padded;
    padded.reserve(part.size() + simdjson::SIMDJSON_PADDING);
    padded.assign(part);
    od::document doc;
    if (parser.iterate(padded.data(), part.size(), padded.capacity()).get(doc)) return std::nullopt;
    std::vector<PriceQuote> quotes;
    // A quote record with prices takes some 60 to 100 bytes: room for the usual count at once.
    quotes.reserve(part.size() / 64 + 1);
    if (quote) {
        if (!read_envelope<QuoteRecord>(doc, quotes)) return std::nullopt;
        return messages::Quotes{std::move(quotes)};
    }
    if (!read_envelope<TradeRecord>(doc, quotes)) return std::nullopt;
    return messages::Trades{std::move(quotes)};
}

}  // namespace corvane::dxtrade::types
