#pragma once
// What the items of one TWS market data line mean for the core: prices, sizes and the last trade
// time as PriceUpdate, the data's kind and TWS's complaints as QuoteStatus, the minimum tick as
// an Instruments update. Pure conversions; the market-data thread feeds them.

#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "tws/client.h"

namespace corvane::ibkr {

// One watched symbol as its line last described it.
struct QuoteLineState {
    std::string symbol;
    std::optional<Instrument> instrument;  // from its contract details
    std::optional<events::QuoteFeed> feed;
    std::optional<std::string> problem;
};

// The feed of a MARKET_DATA_TYPE value; nothing for numbers TWS does not define.
std::optional<events::QuoteFeed> quote_feed(int market_data_type);

// What a TWS error about a market data line means for its symbol's row ("no market data
// permission (354)", ...); nothing for the notices that change nothing (farm status).
std::optional<std::string> quote_problem(const tws::ErrorMessage& error);

// Applies a batch of one line's items, in order, and appends the events they make: one
// PriceUpdate with every price, size and trade time of the batch (TWS's -1 "no price" left out),
// a QuoteStatus when the feed or the problem changed, an Instruments update when the minimum
// tick changed the instrument's price increment.
void apply_line_items(QuoteLineState& line, const std::vector<tws::MarketDataItem>& items,
                      std::vector<BrokerEvent>& out);

}  // namespace corvane::ibkr
