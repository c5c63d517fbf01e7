#pragma once
// A typed symbol resolved to the instrument the broker lists, before any guard judges an order
// on it: the exact symbol in the state's list, else the one listed symbol that differs only in
// ASCII case, else the broker asked (as typed, then in upper case). The order then goes out in
// the broker's spelling with its instrument id; a symbol the broker does not know is refused.

#include <string_view>

#include "broker.h"
#include "error.h"
#include "state.h"
#include "types.h"

namespace corvane::orders {

// The instrument in `state`'s list, or null (two listings that differ only in case: null too,
// the trader must say which).
const Instrument* listed_instrument(const AppState& state, std::string_view typed);

// The broker's answer for `typed`: get_instrument_info as typed, then in ASCII upper case. An
// answer without a symbol counts as none. A Refused error names the symbol when neither is known.
Result<Instrument> look_up_instrument(BrokerHandle& handle, std::string_view typed);

}  // namespace corvane::orders
