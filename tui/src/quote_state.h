#pragma once
// The watchlist's data column: what the broker says about a symbol's quotes.

#include <string>

#include "events.h"

namespace corvane::tui {

// The feed in capitals (LIVE, FROZEN, DELAYED, DELAYED FROZEN), then, after a colon, why quotes
// are missing or late when the broker said so ("no market data permission (354)"); empty when the
// broker reports nothing for the symbol (null status), as DXtrade never does.
std::string quote_state_text(const events::QuoteStatus* status);

}  // namespace corvane::tui
