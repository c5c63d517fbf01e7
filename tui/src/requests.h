#pragma once
// The broker requests the screen asks for. Each runs on the worker thread and reports its
// result or error as one line in the message pane.

#include <optional>
#include <string>

#include "broker.h"
#include "message_log.h"
#include "order_request.h"

namespace corvane::tui {

void place(BrokerHandle& handle, const OrderRequest& order, MessageLog& log);
void cancel(BrokerHandle& handle, const std::string& account_id, const std::string& order_id, MessageLog& log);

// Closes the whole position, or half of it: IBKR through its close by symbol, DXtrade through
// close_position (whole) or an opposite-side market order (half).
void close(BrokerHandle& handle, const Position& position, const std::optional<Instrument>& instrument,
           bool half, MessageLog& log);

void show_instrument(BrokerHandle& handle, const std::string& symbol, MessageLog& log);

// Asks for today's order history (DXtrade pushes it over the stream).
void request_history(BrokerHandle& handle, MessageLog& log);

// The first line of a back end's answer, at most 200 bytes: an order response can be a
// whole JSON document.
std::string first_line(std::string_view text);

}  // namespace corvane::tui
