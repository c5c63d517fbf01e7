#pragma once
// Connecting through the back end the configuration names; shared by every front end.

#include "broker.h"
#include "config.h"

namespace corvane {

// The IBKR connect when broker_type is ibkr, otherwise the DXtrade one.
Result<BrokerSession> connect(const Config& config);

}  // namespace corvane
