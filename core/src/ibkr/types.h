#pragma once
// Conversions from TWS API data into the broker-neutral records.

#include <optional>
#include <string>
#include <string_view>

#include "tws/records.h"
#include "../types.h"  // the core records (a plain "types.h" would name this file)

namespace corvane::ibkr::types {

// One managed account code as an Account: paper exactly when the code starts with "DU".
Account account_from_ibkr(std::string_view code);

// One open order, with the latest ORDER_STATUS for its id when there is one (nullptr if not).
Order order_from_ibkr(const tws::OpenOrder& data, const tws::OrderStatus* status);

// TWS order status words as the core's status texts; unknown words are upper-cased in full.
std::string normalize_order_status(std::string_view status);

// A symbol-search hit: id from the contract id, description only when not empty.
SymbolSuggest symbol_suggest_from_ibkr(const tws::ContractDescription& hit);

// Contract details as an Instrument (description falls back to the long name; tick,
// multiplier and trading hours only when usable).
Instrument instrument_from_ibkr(const tws::ContractDetails& details);

// "STK" -> "Stock", ..., an unlisted code -> Other("CODE") with the code escaped.
std::string security_type_text(std::string_view code);

// The whole text as a finite double, or nothing: no blanks, no trailing characters, an optional
// sign ("+" or "-"), digits with an optional fraction and exponent. "inf", "NaN" and values
// beyond the double range are refused: they are not amounts.
std::optional<double> parse_number(std::string_view text);

}  // namespace corvane::ibkr::types
