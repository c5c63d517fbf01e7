#pragma once
// The broker requests the screen asks for. Each runs on a request lane (lanes.h) and reports
// its result or error as one line in the message pane.

#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "message_log.h"
#include "orders/order_request.h"

namespace corvane::tui {

class KeptState;

// "accepted (order 88123)", "rejected: insufficient funds", "unknown: no answer within 5 s".
std::string outcome_text(const orders::LegOutcome& leg);

// Sends the request through submit_order and reports each leg's outcome; true when an outcome
// is unknown (the order may have reached the broker).
bool place(BrokerHandle& handle, const orders::OrderRequest& order, MessageLog& log);
// Changes a working order through modify_order; `what` names it ("modify order 42 (limit 190 → 191)").
void modify(BrokerHandle& handle, const Order& order, const orders::OrderChanges& changes, const std::string& what,
            MessageLog& log);
// Cancels every working order of this client on the account, reporting each outcome.
void cancel_everything(BrokerHandle& handle, const std::string& account_id, MessageLog& log);
void cancel(BrokerHandle& handle, const std::string& account_id, const std::string& order_id, MessageLog& log);

// Closes the whole position, or half of it (rounded down to the instrument's quantity step),
// through the back end's close_holding.
void close(BrokerHandle& handle, const Position& position, const std::optional<Instrument>& instrument,
           bool half, MessageLog& log);

// Flattens `symbol`: cancels each of `working` (the symbol's working orders), waits up to
// `wait_ms` for each cancel to be seen in the kept data, then closes what the position still
// holds; each step is told.
void flatten(BrokerHandle& handle, const std::string& account_id, const std::string& symbol,
             const std::vector<Order>& working, KeptState& kept, std::int64_t wait_ms, MessageLog& log);

// Switches the back end to `account_id`, then the kept data follows; a back end that fetches
// lists on request is asked for the new account's positions and orders at once.
void switch_account(BrokerHandle& handle, const std::string& account_id, KeptState& kept, MessageLog& log);

// Streams quotes for the watchlist's symbols.
void subscribe_watchlist(BrokerHandle& handle, const std::vector<std::string>& symbols, MessageLog& log);

void show_instrument(BrokerHandle& handle, const std::string& symbol, MessageLog& log);

// Asks for today's order history (DXtrade pushes it over the stream); true when asked.
bool request_history(BrokerHandle& handle, MessageLog& log);

// The first line of a back end's answer, at most 200 bytes: an order response can be a
// whole JSON document.
std::string first_line(std::string_view text);

}  // namespace corvane::tui
