#pragma once
// The Atmosphere push channel: connector URL and upgrade request, the handshake that gathers
// the session's first snapshot, and the stream thread that turns frames into broker events.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "dxtrade/fill_tracker.h"
#include "dxtrade/outcome_watch.h"
#include "dxtrade/wire.h"
#include "error.h"
#include "events.h"
#include "link_signal.h"
#include "net/websocket.h"
#include "state.h"
#include "util/channel.h"
#include "util/thread_handle.h"

namespace corvane::dxtrade::ws {

// The tracking id every handshake connects with; the server assigns the real one in a frame.
inline constexpr std::string_view kInitialTrackingId = "0";

// base_url with "https://" -> "wss://" and "http://" -> "ws://", then the connector path and
// query (already percent-encoded, sent as written).
std::string connector_url(std::string_view base_url);

// The authority of base_url: after the first "://" up to the next "/".
std::string host_value(std::string_view base_url);

// The upgrade request with exactly Host, Cookie, Origin, Connection, Upgrade,
// Sec-WebSocket-Version and Sec-WebSocket-Key, in this order. Fails with
// "Failed to build WS request: {}" when the URL or a header value cannot be sent.
Result<net::WsUpgradeRequest> upgrade_request(std::string_view base_url, std::string_view cookie_header,
                                              const std::optional<std::string>& ca_file = std::nullopt);

// The handshake's reading window. The defaults are the fixed values; tests shorten them.
struct HandshakeTimings {
    std::chrono::milliseconds window{std::chrono::seconds(12)};
    std::chrono::milliseconds after_accounts{std::chrono::seconds(3)};
    std::chrono::milliseconds read_timeout{std::chrono::seconds(15)};
};

struct HandshakeResult {
    AppState state;           // every message received, applied; status "Connected"
    std::string tracking_id;  // empty when the server sent none
    net::WebSocket connection;
};

// The frame and message size limits of a push channel whose messages may be `max_message`
// bytes (a whole account's ORDERS list is one message).
net::WsLimits push_limits(std::size_t max_message);

// Opens the push channel and folds what the server sends within the window into a fresh
// AppState. Fails when connecting fails and when a read fails (the channel ends, a message
// exceeds the limits) before the window is over, with the cause. `ca_file`: trust anchors for
// wss:// in place of the default store.
Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const HandshakeTimings& timings = {},
                                  const net::WsLimits& limits = {},
                                  const std::optional<std::string>& ca_file = std::nullopt);

// Socket read timeout of the connection; a failure to set it is ignored.
void set_read_timeout(net::WebSocket& connection, std::chrono::milliseconds timeout);

// Starts the stream thread, which owns the connection and the sender until it ends: events of
// every message, Tick on every read timeout; it ends (closing the connection) when the server
// closes, a read fails or the receiver is gone. With a watch (one that has `report`) it also
// pings a quiet channel, ends one that stays silent, and reports why it ended, unless the
// receiver was gone. Every ORDERS message is also shown to `outcomes` (when given) before it
// becomes an event, and to `fills`: the fills it implies follow its Orders event as a Fills event.
// Until `late_history_until`, the first ORDERS list made only of finished orders is the connect's
// history answer come late: shown to `outcomes` only, never over the working orders.
ThreadHandle stream(net::WebSocket connection, Sender<BrokerEvent> sender, LinkWatch watch = {},
                    std::shared_ptr<OutcomeWatch> outcomes = nullptr, FillTracker fills = {},
                    std::optional<std::chrono::steady_clock::time_point> late_history_until = std::nullopt);

// Applies the events of one message to `state`, in order.
void apply_message(AppState& state, types::DxTradeMessage message);

}  // namespace corvane::dxtrade::ws
