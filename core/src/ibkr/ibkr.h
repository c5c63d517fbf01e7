#pragma once
// IBKR back end over the TWS API: connect and bootstrap a session.

#include "broker.h"
#include "config.h"

namespace corvane::ibkr {

Result<BrokerSession> connect(const Config& config);

}  // namespace corvane::ibkr
