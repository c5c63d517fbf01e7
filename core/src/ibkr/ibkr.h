#pragma once
// IBKR back end over the TWS API: connect and bootstrap a session.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "broker.h"
#include "config.h"

namespace corvane::ibkr {

// Added to the configured client id by each connect (fetch-and-add, never decremented), so
// that several connections of one process get distinct ids.
extern std::atomic<std::int32_t> CLIENT_ID_OFFSET;

// Connects to TWS / IB Gateway, applies the live-account guard and returns a session with the
// first snapshot of the current account. A failed TWS connect is an Io error, the guard a
// LiveAccountGuard error, every other failure a Broker error. A snapshot TWS sends nothing for
// within 30 s fails the connect.
Result<BrokerSession> connect(const Config& config);
// The same with another bound on a silent snapshot (tests).
Result<BrokerSession> connect_with_snapshot_limit(const Config& config,
                                                  std::chrono::milliseconds snapshot_idle_limit);

// The TWS / IB Gateway address connect() uses: gateway_address, or 127.0.0.1:4002.
std::string_view gateway_address(const BrokerConfig& broker);

// The advice appended to a failed TWS connect, chosen from the client's error text ("" when
// there is none to give).
std::string_view connect_failure_hint(std::string_view error_text);

}  // namespace corvane::ibkr
