#pragma once
// DXtrade back end: browser-like REST session plus the Atmosphere push channel.

#include <chrono>
#include <string>
#include <string_view>

#include "broker.h"
#include "config.h"
#include "credentials.h"
#include "dxtrade/ws.h"

namespace corvane::dxtrade {

// Debug switch of this module (CORVANE_DEBUG, read once at first use).
bool debug_enabled();

// The waits of connect. The defaults are the fixed values; tests shorten them.
struct ConnectTimings {
    std::chrono::milliseconds switch_wait{std::chrono::seconds(2)};
    // How long the connect waits for the day's history beyond a switch's wait when none came.
    std::chrono::milliseconds history_wait{std::chrono::milliseconds(1500)};
    ws::HandshakeTimings handshake;
    // How long the session's keep-alive request waits for an answer.
    std::chrono::milliseconds keep_alive_timeout{std::chrono::seconds(10)};
};

// Logs in with the credentials of the default store, opens the push channel for the first
// snapshot, selects the configured account and applies the live-account guard.
Result<BrokerSession> connect(const Config& config);
Result<BrokerSession> connect(const Config& config, CredentialStore& store,
                              const ConnectTimings& timings = {});

// The configured base URL without its trailing slashes.
std::string trim_base_url(std::string_view base_url);

}  // namespace corvane::dxtrade
