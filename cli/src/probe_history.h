#pragma once
// The `probe-history` subcommand: asks the back end for today's order history and dumps the
// orders the event stream delivers as JSON.

#include "broker.h"

namespace corvane::cli {

// Runs on a connected session; returns the process exit status.
int run_probe_history(BrokerSession& session);

}  // namespace corvane::cli
