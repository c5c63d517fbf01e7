#pragma once
// JSON readers of the domain records, over simdjson's DOM. Strict rules: text only from
// strings, i64/i32 ranges enforced, null or missing is absent; the lenient readers
// nan_as_none and string_or_number never fail.

#include <optional>
#include <string>

#include <simdjson.h>

#include "error.h"
#include "types.h"

namespace corvane::types {

std::optional<double> nan_as_none(simdjson::dom::element value);
std::optional<std::string> string_or_number(simdjson::dom::element value);

// Compact JSON text of any element (shortest round-trip form for doubles).
std::string to_compact_json(simdjson::dom::element value);

// Each fails with a Json error naming the offending member.
Result<AccountMetrics> read_account_metrics(simdjson::dom::element value);
Result<PositionKey> read_position_key(simdjson::dom::element value);
Result<Position> read_position(simdjson::dom::element value);
Result<OrderLeg> read_order_leg(simdjson::dom::element value);
Result<Order> read_order(simdjson::dom::element value);
Result<Instrument> read_instrument(simdjson::dom::element value);

}  // namespace corvane::types
