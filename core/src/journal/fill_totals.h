#pragma once
// A connect's fills against the journal's: an order's total (a cumulative fill, from DXtrade's
// history) holds fills the journal has from the stream already, so only its rest is recorded.

#include <vector>

#include "types.h"

namespace corvane::journal {

// `fills` with each cumulative one replaced: by the journal's copy when `journaled` holds its
// execution, else by the remainder over `journaled`'s fills of its order (dropped when nothing
// remains). Other fills are kept as they are.
std::vector<Fill> beyond_journal(std::vector<Fill> fills, const std::vector<Fill>& journaled);

}  // namespace corvane::journal
