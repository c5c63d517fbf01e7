#pragma once
// Connecting through the back end the configuration names; shared by every front end.

#include "broker.h"
#include "config.h"

namespace corvane {

// The IBKR connect when broker_type is ibkr, otherwise the DXtrade one.
Result<BrokerSession> connect(const Config& config);

// What connect() reaches, for the "Connecting to ..." line: the DXtrade site, or the TWS /
// IB Gateway address (base_url is only a label there).
std::string connect_target(const Config& config);

// The text after "Error loading config: ": the configuration error's own text, without the
// "config error: " of its kind (the line names it already).
std::string config_failure_text(const Error& error);

}  // namespace corvane
