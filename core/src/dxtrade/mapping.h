#pragma once
// Translation of DXtrade push messages into broker-neutral events and accounts.

#include <vector>

#include "dxtrade/wire.h"
#include "events.h"

namespace corvane::dxtrade::types {

// Wire account to Account: the id through value_to_string, the rest carried over.
Account into_normalized(DxTradeAccount account);

// The events one message stands for, in order (none for Unhandled, which is reported on the
// debug output). Payloads are moved out of the message.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message);
// The same events appended to `out`, so a caller can gather a whole frame's events in one list.
void append_broker_events(DxTradeMessage message, std::vector<BrokerEvent>& out);

}  // namespace corvane::dxtrade::types
