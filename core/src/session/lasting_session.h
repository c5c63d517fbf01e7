#pragma once
// A broker session that outlives lost links, for a front end that stays open all day. The
// layer connects through the configured back end, forwards the session's events, watches the
// link, and when it is lost replaces the session with a fresh one: the same account is selected
// again, the watched quotes are asked for again, and the fresh session's state arrives as events
// so that the front end's AppState takes the broker's view as the truth. The link state arrives
// as LinkStatus events: Connected; Lost (cause, since); Reconnecting (attempt, next try);
// Restored, then Connected. Orders are never resent: a request in flight when the link drops
// reports its own outcome, and nothing is queued for later.

#include <functional>
#include <memory>

#include "broker.h"
#include "config.h"
#include "connect.h"
#include "session/timings.h"

namespace corvane::session {

using Connector = std::function<Result<BrokerSession>(const Config&)>;

class Reconnector;

struct LastingSession {
    AppState state;                        // the first session's snapshot
    std::shared_ptr<BrokerHandle> handle;  // stable across reconnects
    Receiver<BrokerEvent> events;          // every session's events, and LinkStatus
    // Runs the layer; destroying it (or handle->disconnect()) ends the layer and its session.
    std::unique_ptr<Reconnector> reconnector;

    LastingSession(AppState state, std::shared_ptr<BrokerHandle> handle, Receiver<BrokerEvent> events,
                std::unique_ptr<Reconnector> reconnector);
    LastingSession(LastingSession&&) noexcept;
    LastingSession& operator=(LastingSession&&) noexcept;
    ~LastingSession();
};

// The first connect's failure is returned as it is (nothing is retried then: wrong credentials
// or a wrong address are the user's to fix); every later loss is the layer's.
Result<LastingSession> open(Config config, LinkTimings timings, Connector connect = corvane::connect);

}  // namespace corvane::session
