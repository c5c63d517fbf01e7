#include "types_json.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "util/float_text.h"
#include "util/json_writer.h"

namespace corvane::types {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A field that could not be read. `field` is the member path inside the record being read
// (empty for the record itself); nested readers prefix it with their own member name.
struct ReadError {
    std::string field;
    bool out_of_range = false;  // right JSON type, value outside the field's range
    std::string_view expected;
    std::string found;

    std::string message() const {
        const char* problem = out_of_range ? "invalid value" : "invalid type";
        if (field.empty()) return fmt::format("{}: expected {}, found {}", problem, expected, found);
        return fmt::format("{} for field `{}`: expected {}, found {}", problem, field, expected,
                           found);
    }
};

template <class T>
using Read = std::expected<T, ReadError>;

// "legs" + "[2].price" -> "legs[2].price"; "positionKey" + "positionCode" -> dotted.
std::string join_path(std::string_view outer, std::string_view inner) {
    if (inner.empty()) return std::string(outer);
    if (inner.front() == '[') return fmt::format("{}{}", outer, inner);
    return fmt::format("{}.{}", outer, inner);
}

// How a value that was refused shows up in an error text.
std::string describe(element value) {
    switch (value.type()) {
        case element_type::STRING:
            return "string " + util::json_quote(value.get_string().value_unsafe());
        case element_type::BOOL: return value.get_bool().value_unsafe() ? "true" : "false";
        case element_type::ARRAY: return "an array";
        case element_type::OBJECT: return "an object";
        case element_type::NULL_VALUE: return "null";
        case element_type::INT64:
        case element_type::UINT64:
        case element_type::DOUBLE: return to_compact_json(value);
    }
    return "an unknown value";
}

ReadError type_error(std::string_view expected, element found) {
    return ReadError{{}, false, expected, describe(found)};
}

ReadError range_error(std::string_view expected, element found) {
    return ReadError{{}, true, expected, describe(found)};
}

Read<std::string> read_text(element value) {
    if (value.type() != element_type::STRING) return std::unexpected(type_error("a string", value));
    return std::string(value.get_string().value_unsafe());
}

Read<double> read_f64(element value) {
    switch (value.type()) {
        case element_type::INT64: return static_cast<double>(value.get_int64().value_unsafe());
        case element_type::UINT64: return static_cast<double>(value.get_uint64().value_unsafe());
        case element_type::DOUBLE: return value.get_double().value_unsafe();
        default: return std::unexpected(type_error("f64", value));
    }
}

// A whole number beyond 64 bits leaves the field absent and costs nothing else of its record.
Read<std::optional<std::int64_t>> read_i64(element value) {
    switch (value.type()) {
        case element_type::INT64: return value.get_int64().value_unsafe();
        case element_type::UINT64: return std::unexpected(range_error("i64", value));
        default:
            if (beyond_64_bits(value)) return std::nullopt;
            return std::unexpected(type_error("i64", value));
    }
}

Read<std::optional<std::int32_t>> read_i32(element value) {
    auto wide = read_i64(value);
    if (!wide) {
        wide.error().expected = "i32";
        return std::unexpected(std::move(wide.error()));
    }
    if (!*wide) return std::nullopt;
    if (**wide < std::numeric_limits<std::int32_t>::min() ||
        **wide > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(range_error("i32", value));
    }
    return static_cast<std::int32_t>(**wide);
}

Read<bool> read_flag(element value) {
    if (value.type() != element_type::BOOL) return std::unexpected(type_error("a boolean", value));
    return value.get_bool().value_unsafe();
}

Read<RawJson> read_raw(element value) { return RawJson{to_compact_json(value)}; }

Read<std::map<std::string, RawJson>> read_raw_map(element value) {
    if (value.type() != element_type::OBJECT) return std::unexpected(type_error("a map", value));
    std::map<std::string, RawJson> map;
    const simdjson::dom::object members = value.get_object().value_unsafe();
    for (auto field : members) {
        // A repeated name keeps its last value.
        map.insert_or_assign(std::string(field.key), RawJson{to_compact_json(field.value)});
    }
    return map;
}

// ---- records ----------------------------------------------------------------------------

template <class Record>
struct Field {
    std::string_view name;
    // Reads a present, non-null value into the record.
    std::expected<void, ReadError> (*read)(Record&, element);
};

// Strict member: the reader's error fails the record.
template <auto Member, auto Reader, class Record>
std::expected<void, ReadError> strict(Record& record, element value) {
    auto read = Reader(value);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
    return {};
}

// Lenient member: the reader never fails, it may leave the field absent.
template <auto Member, auto Reader, class Record>
std::expected<void, ReadError> lenient(Record& record, element value) {
    record.*Member = Reader(value);
    return {};
}

std::string_view record_name(const AccountMetrics*) { return "an AccountMetrics object"; }
std::string_view record_name(const PositionKey*) { return "a PositionKey object"; }
std::string_view record_name(const Position*) { return "a Position object"; }
std::string_view record_name(const OrderLeg*) { return "an OrderLeg object"; }
std::string_view record_name(const Order*) { return "an Order object"; }
std::string_view record_name(const Instrument*) { return "an Instrument object"; }

template <class Record>
struct FieldTable;

// The table's slot named `key`, or the table's size. The search starts at `from` and wraps
// around: records list their members in the table's order, so a lookup usually compares one
// name.
template <class Record, std::size_t N>
std::size_t field_index(const std::array<Field<Record>, N>& fields, std::string_view key, std::size_t from) {
    for (std::size_t k = 0; k < N; ++k) {
        const std::size_t i = from + k < N ? from + k : from + k - N;
        if (fields[i].name == key) return i;
    }
    return N;
}

// Members are matched by exact name; unknown ones are ignored; null or missing leaves the
// field absent; a repeated name keeps its last value.
// Into `record`, which the caller gives value-initialised (lists build their elements in
// place instead of moving each record out of a result).
template <class Record>
std::expected<void, ReadError> read_record_into(element value, Record& record) {
    constexpr auto& fields = FieldTable<Record>::fields;
    constexpr std::size_t count = fields.size();
    if (value.type() != element_type::OBJECT) {
        return std::unexpected(type_error(record_name(static_cast<Record*>(nullptr)), value));
    }
    std::array<element, count> found{};
    std::bitset<count> seen;
    // Held in a local: value_unsafe() on a temporary result returns a reference into it.
    const simdjson::dom::object members = value.get_object().value_unsafe();
    std::size_t next = 0;
    for (auto member : members) {
        if (const std::size_t i = field_index(fields, member.key, next); i < count) {
            found[i] = member.value;
            seen.set(i);
            next = i + 1;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!seen.test(i) || found[i].type() == element_type::NULL_VALUE) continue;
        auto ok = fields[i].read(record, found[i]);
        if (!ok) {
            ReadError error = std::move(ok.error());
            error.field = join_path(fields[i].name, error.field);
            return std::unexpected(std::move(error));
        }
    }
    return {};
}

template <class Record>
Read<Record> read_record(element value) {
    Record record{};
    if (auto ok = read_record_into(value, record); !ok) return std::unexpected(std::move(ok.error()));
    return record;
}

template <class Record>
Read<std::vector<Record>> read_record_list(element value) {
    if (value.type() != element_type::ARRAY) return std::unexpected(type_error("an array", value));
    std::vector<Record> list;
    const simdjson::dom::array array = value.get_array().value_unsafe();
    list.reserve(array.size());
    std::size_t index = 0;
    for (element item : array) {
        if (auto ok = read_record_into(item, list.emplace_back()); !ok) {
            ReadError error = std::move(ok.error());
            error.field = join_path(fmt::format("[{}]", index), error.field);
            return std::unexpected(std::move(error));
        }
        ++index;
    }
    return list;
}

template <>
struct FieldTable<AccountMetrics> {
    using R = AccountMetrics;
    static constexpr std::array<Field<R>, 12> fields{{
        {"availableFunds", strict<&R::availableFunds, read_f64, R>},
        {"openPl", strict<&R::openPl, read_f64, R>},
        {"equity", strict<&R::equity, read_f64, R>},
        {"initialMargin", strict<&R::initialMargin, read_f64, R>},
        {"maintenanceMargin", strict<&R::maintenanceMargin, read_f64, R>},
        {"netLiquidation", strict<&R::netLiquidation, read_f64, R>},
        {"cashWithoutLoan", strict<&R::cashWithoutLoan, read_f64, R>},
        {"stockBuyingPower", strict<&R::stockBuyingPower, read_f64, R>},
        {"settledFunds", strict<&R::settledFunds, read_f64, R>},
        {"dayClosedPl", strict<&R::dayClosedPl, read_f64, R>},
        {"dayNetPl", strict<&R::dayNetPl, read_f64, R>},
        {"dayOpenPl", strict<&R::dayOpenPl, read_f64, R>},
    }};
};

template <>
struct FieldTable<PositionKey> {
    using R = PositionKey;
    static constexpr std::array<Field<R>, 2> fields{{
        {"instrumentId", lenient<&R::instrumentId, string_or_number, R>},
        {"positionCode", strict<&R::positionCode, read_text, R>},
    }};
};

template <>
struct FieldTable<Position> {
    using R = Position;
    static constexpr std::array<Field<R>, 15> fields{{
        {"uid", strict<&R::uid, read_text, R>},
        {"accountId", strict<&R::accountId, read_text, R>},
        {"positionKey", strict<&R::positionKey, read_record<PositionKey>, R>},
        {"quantity", strict<&R::quantity, read_f64, R>},
        {"cost", strict<&R::cost, read_f64, R>},
        {"costBasis", strict<&R::costBasis, read_f64, R>},
        {"openCost", strict<&R::openCost, read_f64, R>},
        {"marginRate", strict<&R::marginRate, read_f64, R>},
        {"time", strict<&R::time, read_i64, R>},
        {"modifiedTime", strict<&R::modifiedTime, read_i64, R>},
        {"userLogin", strict<&R::userLogin, read_text, R>},
        {"takeProfit", strict<&R::takeProfit, read_raw, R>},
        {"stopLoss", strict<&R::stopLoss, read_raw, R>},
        {"symbol", strict<&R::symbol, read_text, R>},
        {"currency", strict<&R::currency, read_text, R>},
    }};
};

template <>
struct FieldTable<OrderLeg> {
    using R = OrderLeg;
    static constexpr std::array<Field<R>, 8> fields{{
        {"instrument", strict<&R::instrument, read_text, R>},
        {"positionEffect", strict<&R::positionEffect, read_text, R>},
        {"price", lenient<&R::price, nan_as_none, R>},
        {"legRatio", lenient<&R::legRatio, nan_as_none, R>},
        {"quantity", lenient<&R::quantity, nan_as_none, R>},
        {"filledQuantity", lenient<&R::filledQuantity, nan_as_none, R>},
        {"remainingQuantity", lenient<&R::remainingQuantity, nan_as_none, R>},
        {"averagePrice", lenient<&R::averagePrice, nan_as_none, R>},
    }};
};

template <>
struct FieldTable<Order> {
    using R = Order;
    static constexpr std::array<Field<R>, 28> fields{{
        {"account", strict<&R::account, read_text, R>},
        {"orderId", lenient<&R::orderId, string_or_number, R>},
        {"orderCode", strict<&R::orderCode, read_text, R>},
        {"version", strict<&R::version, read_i64, R>},
        {"clientOrderId", strict<&R::clientOrderId, read_text, R>},
        {"actionCode", strict<&R::actionCode, read_text, R>},
        {"legCount", strict<&R::legCount, read_i64, R>},
        {"type", strict<&R::type, read_text, R>},
        {"instrument", strict<&R::instrument, read_text, R>},
        {"status", strict<&R::status, read_text, R>},
        {"finalStatus", strict<&R::finalStatus, read_flag, R>},
        {"side", strict<&R::side, read_text, R>},
        {"tif", strict<&R::tif, read_text, R>},
        {"legs", strict<&R::legs, read_record_list<OrderLeg>, R>},
        {"issueTime", strict<&R::issueTime, read_text, R>},
        {"transactionTime", strict<&R::transactionTime, read_text, R>},
        {"orderChainId", lenient<&R::orderChainId, string_or_number, R>},
        {"quantity", lenient<&R::quantity, nan_as_none, R>},
        {"limitPrice", lenient<&R::limitPrice, nan_as_none, R>},
        {"averagePrice", lenient<&R::averagePrice, nan_as_none, R>},
        {"filledQuantity", lenient<&R::filledQuantity, nan_as_none, R>},
        {"remainingQuantity", lenient<&R::remainingQuantity, nan_as_none, R>},
        {"timeInForce", strict<&R::timeInForce, read_text, R>},
        {"instruments", strict<&R::instruments, read_raw, R>},
        {"createdTime", strict<&R::createdTime, read_i64, R>},
        {"modifiedTime", strict<&R::modifiedTime, read_i64, R>},
        {"lastFillTime", strict<&R::lastFillTime, read_i64, R>},
        {"stopPrice", lenient<&R::stopPrice, nan_as_none, R>},
    }};
};

template <>
struct FieldTable<Instrument> {
    using R = Instrument;
    static constexpr std::array<Field<R>, 17> fields{{
        {"id", lenient<&R::id, string_or_number, R>},
        {"symbol", strict<&R::symbol, read_text, R>},
        {"description", strict<&R::description, read_text, R>},
        {"type", strict<&R::type, read_text, R>},
        {"subtype", strict<&R::subtype, read_text, R>},
        {"currency", strict<&R::currency, read_text, R>},
        {"currencyPrecision", strict<&R::currencyPrecision, read_i32, R>},
        {"precision", strict<&R::precision, read_i32, R>},
        {"pipsSize", strict<&R::pipsSize, read_f64, R>},
        {"quantityIncrement", strict<&R::quantityIncrement, read_f64, R>},
        {"quantityPrecision", strict<&R::quantityPrecision, read_i32, R>},
        {"priceIncrement", strict<&R::priceIncrement, read_f64, R>},
        {"lotSize", strict<&R::lotSize, read_f64, R>},
        {"multiplier", strict<&R::multiplier, read_f64, R>},
        {"open", strict<&R::open, read_flag, R>},
        {"tradingHours", strict<&R::tradingHours, read_text, R>},
        {"additionalFields", strict<&R::additionalFields, read_raw_map, R>},
    }};
};

template <class T>
Result<T> to_result(Read<T> read) {
    if (!read) return std::unexpected(Error::json(read.error().message()));
    return std::move(*read);
}

Status to_status(const std::expected<void, ReadError>& read) {
    if (!read) return std::unexpected(Error::json(read.error().message()));
    return {};
}

}  // namespace

bool beyond_64_bits(simdjson::dom::element value) {
    if (value.type() != element_type::DOUBLE) return false;
    const double number = value.get_double().value_unsafe();
    return std::trunc(number) == number && (number >= 0x1p64 || number <= -0x1p63);
}

// Each kind read directly, no error built for the rest: "NaN" strings are common in order lists.
std::optional<double> nan_as_none(simdjson::dom::element value) {
    switch (value.type()) {
        case element_type::INT64: return static_cast<double>(value.get_int64().value_unsafe());
        case element_type::UINT64: return static_cast<double>(value.get_uint64().value_unsafe());
        case element_type::DOUBLE: return value.get_double().value_unsafe();
        default: return std::nullopt;
    }
}

std::optional<std::string> string_or_number(simdjson::dom::element value) {
    switch (value.type()) {
        case element_type::NULL_VALUE: return std::nullopt;
        case element_type::STRING: return std::string(value.get_string().value_unsafe());
        // Integer ids, the common case, as to_compact_json writes them.
        case element_type::INT64: return std::to_string(value.get_int64().value_unsafe());
        case element_type::UINT64: return std::to_string(value.get_uint64().value_unsafe());
        default: return to_compact_json(value);
    }
}

std::string to_compact_json(simdjson::dom::element value) {
    std::string out;
    util::append_compact_json(out, value);
    return out;
}

Error json_error(simdjson::error_code code) {
    return Error::json(simdjson::error_message(code));
}

Result<AccountMetrics> read_account_metrics(simdjson::dom::element value) {
    return to_result(read_record<AccountMetrics>(value));
}
Result<PositionKey> read_position_key(simdjson::dom::element value) {
    return to_result(read_record<PositionKey>(value));
}
Result<Position> read_position(simdjson::dom::element value) {
    return to_result(read_record<Position>(value));
}
Result<OrderLeg> read_order_leg(simdjson::dom::element value) {
    return to_result(read_record<OrderLeg>(value));
}
Result<Order> read_order(simdjson::dom::element value) {
    return to_result(read_record<Order>(value));
}
Result<Instrument> read_instrument(simdjson::dom::element value) {
    return to_result(read_record<Instrument>(value));
}

Status read_position_into(simdjson::dom::element value, Position& out) {
    return to_status(read_record_into(value, out));
}
Status read_order_into(simdjson::dom::element value, Order& out) {
    return to_status(read_record_into(value, out));
}
Status read_instrument_into(simdjson::dom::element value, Instrument& out) {
    return to_status(read_record_into(value, out));
}

Result<std::vector<Position>> read_positions(simdjson::dom::element value) {
    return to_result(read_record_list<Position>(value));
}
Result<std::vector<Order>> read_orders(simdjson::dom::element value) {
    return to_result(read_record_list<Order>(value));
}
Result<std::vector<Instrument>> read_instruments(simdjson::dom::element value) {
    return to_result(read_record_list<Instrument>(value));
}

}  // namespace corvane::types
