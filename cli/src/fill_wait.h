#pragma once
// --wait: the fills of the order a command placed, taken from the session's event stream.

#include <chrono>
#include <functional>

#include "events.h"
#include "outcome.h"
#include "util/channel.h"

namespace corvane::cli {

// Takes events until the accepted entry order is filled (its fills add up to the request's
// quantity) or `until` passes or the stream ends, adding its fills to `outcome`. A fill is the
// order's when it names the order's id or its client reference; one execution counts once
// (a commission report repeats its execution: the later copy replaces the first). When the
// order leaves its account's working list before it is filled (a site that pushes no final
// update), `ask_history` is called once: the day's history then tells its fills.
void follow_fills(Receiver<BrokerEvent>& events, CommandOutcome& outcome,
                  std::chrono::steady_clock::time_point until, const std::function<void()>& ask_history = {});

}  // namespace corvane::cli
