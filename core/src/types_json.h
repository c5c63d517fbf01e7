#pragma once
// JSON readers of the domain records, over simdjson's DOM. Strict rules: text only from
// strings, i64/i32 ranges enforced (a fraction or an exponent is not an integer; a whole number
// beyond 64 bits leaves the field absent), null or missing is absent, unknown members are
// ignored, a repeated member keeps its last value.
// The lenient readers nan_as_none and string_or_number never fail.

#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "error.h"
#include "types.h"

namespace corvane::types {

// A number as f64 (integers converted); anything else, null included, is absent.
std::optional<double> nan_as_none(simdjson::dom::element value);
// A string unchanged; a number as its decimal text (12345, 0.25, 123.0, 1e21); true, false,
// arrays and objects as compact JSON; null is absent.
std::optional<std::string> string_or_number(simdjson::dom::element value);

// A whole number beyond the 64-bit integer ranges (util::parse_json reads such a literal as a
// double). An integer field given one is left absent: the number costs that field alone.
bool beyond_64_bits(simdjson::dom::element value);

// Compact JSON text of any element (shortest round-trip form for doubles, members in document
// order).
std::string to_compact_json(simdjson::dom::element value);

// A simdjson failure (parse error, wrong type) as a Json error.
Error json_error(simdjson::error_code code);

// Each fails with a Json error naming the offending member, e.g.
// "invalid type for field `version`: expected i64, found 1.5".
Result<AccountMetrics> read_account_metrics(simdjson::dom::element value);
Result<PositionKey> read_position_key(simdjson::dom::element value);
Result<Position> read_position(simdjson::dom::element value);
Result<OrderLeg> read_order_leg(simdjson::dom::element value);
Result<Order> read_order(simdjson::dom::element value);
Result<Instrument> read_instrument(simdjson::dom::element value);
// The same, read into a value-initialised record of the caller's (a list's new element), with
// the same error; on an error the record holds what was read before it.
Status read_position_into(simdjson::dom::element value, Position& out);
Status read_order_into(simdjson::dom::element value, Order& out);
Status read_instrument_into(simdjson::dom::element value, Instrument& out);

// A JSON array of records; one bad element fails the whole list (its index leads the path).
Result<std::vector<Position>> read_positions(simdjson::dom::element value);
Result<std::vector<Order>> read_orders(simdjson::dom::element value);
Result<std::vector<Instrument>> read_instruments(simdjson::dom::element value);

}  // namespace corvane::types
