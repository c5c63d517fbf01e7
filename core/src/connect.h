#pragma once
// Connecting through the back end the configuration names; shared by every front end.

#include <memory>

#include "broker.h"
#include "config.h"
#include "journal/recorder.h"

namespace corvane {

// The journal's part of every connect: the snapshot's fills recorded, the open entries
// reconciled with the session's lists and history, and the handle wrapped so that every order
// is recorded before it is sent.
BrokerSession journal_session(BrokerSession guarded, std::shared_ptr<journal::Recorder> recorder);

// The IBKR connect when broker_type is ibkr, otherwise the DXtrade one.
Result<BrokerSession> connect(const Config& config);

// What connect() reaches, for the "Connecting to ..." line: the DXtrade site, or the TWS /
// IB Gateway address (base_url is only a label there).
std::string connect_target(const Config& config);

// The text after "Error loading config: ": the configuration error's own text, without the
// "config error: " of its kind (the line names it already).
std::string config_failure_text(const Error& error);

}  // namespace corvane
