#pragma once
// The broker requests the screen asks for. Each runs on a request lane (lanes.h) and reports
// its result or error as one line in the message pane.

#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "message_log.h"
#include "order_request.h"

namespace corvane::tui {

class LiveState;

// True when the order's outcome is unknown (it may have reached the broker).
bool place(BrokerHandle& handle, const OrderRequest& order, MessageLog& log);
void cancel(BrokerHandle& handle, const std::string& account_id, const std::string& order_id, MessageLog& log);

// Closes the whole position, or half of it (rounded down to the instrument's quantity step),
// through the back end's close_holding.
void close(BrokerHandle& handle, const Position& position, const std::optional<Instrument>& instrument,
           bool half, MessageLog& log);

// Switches the back end to `account_id`, then the live data follows; a back end that fetches
// lists on request is asked for the new account's positions and orders at once.
void switch_account(BrokerHandle& handle, const std::string& account_id, LiveState& live, MessageLog& log);

// Streams quotes for the watchlist's symbols.
void subscribe_watchlist(BrokerHandle& handle, const std::vector<std::string>& symbols, MessageLog& log);

void show_instrument(BrokerHandle& handle, const std::string& symbol, MessageLog& log);

// Asks for today's order history (DXtrade pushes it over the stream); true when asked.
bool request_history(BrokerHandle& handle, MessageLog& log);

// The first line of a back end's answer, at most 200 bytes: an order response can be a
// whole JSON document.
std::string first_line(std::string_view text);

}  // namespace corvane::tui
