#pragma once
// Bodies of the DXtrade lookup and subscription requests and readers of their answers.

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "types.h"

namespace corvane::dxtrade {

// {"instruments":["AAPL",...]}
std::string subscribe_instruments_body(const std::vector<std::string>& symbols);
// {"symbolsToAdd":["AAPL",...],"symbolsToRemove":[]}
std::string marketdata_body(const std::vector<std::string>& symbols);

// {"suggests":[{id,name,description,type},...]}; a missing (or null) list is empty, a member
// of the wrong type is an Io error "Failed to read JSON: {}".
Result<std::vector<SymbolSuggest>> read_suggest_response(std::string_view body);
// One Instrument object; Io error "Failed to read JSON: {}" when it does not read.
Result<Instrument> read_instrument_response(std::string_view body);

}  // namespace corvane::dxtrade
