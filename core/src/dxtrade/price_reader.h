#pragma once
// A fast reader for the hottest push messages, QUOTE and TRADE, over simdjson On-Demand. It
// answers only for parts it read completely and found well-formed: anything unusual (another
// type, a repeated envelope key, a value of an unexpected kind, a number the DOM would classify
// differently, an error of any kind, debug output on) gives nothing, and the caller decodes the
// part with the DOM reader, which stays the reference for every rule.

#include <optional>
#include <string_view>

#include "dxtrade/wire.h"

namespace corvane::dxtrade::types {

// The Quotes or Trades message of one frame part, or nothing when the DOM reader must decide.
std::optional<DxTradeMessage> read_price_message(std::string_view part);

}  // namespace corvane::dxtrade::types
