#pragma once
// DxTradeStreamer: holds the push channel opened by the handshake until start() hands it to
// the stream thread.

#include <chrono>
#include <memory>
#include <optional>

#include "broker.h"
#include "dxtrade/fill_tracker.h"
#include "dxtrade/outcome_watch.h"
#include "net/websocket.h"

namespace corvane::dxtrade {

class DxTradeStreamer : public BrokerStreamer {
public:
    // `read_timeout` is the stream thread's socket read timeout, the period of Tick events.
    // `outcomes` (the handle's) sees every ORDERS message; `fills` (seeded with the session's
    // snapshot) tells the fills they imply; `late_history_until`: see ws::stream.
    explicit DxTradeStreamer(net::WebSocket connection,
                             std::chrono::milliseconds read_timeout = std::chrono::seconds(5),
                             std::shared_ptr<OutcomeWatch> outcomes = nullptr, FillTracker fills = {},
                             std::optional<std::chrono::steady_clock::time_point> late_history_until =
                                 std::nullopt);

    // Moves the connection into a new stream thread; a second call fails.
    Result<StreamStarted> start() override;
    // Pings a quiet channel, ends a silent one and reports why the channel ended.
    void watch_link(LinkWatch watch) override;

private:
    std::optional<net::WebSocket> connection_;
    std::chrono::milliseconds read_timeout_;
    std::shared_ptr<OutcomeWatch> outcomes_;
    FillTracker fills_;
    std::optional<std::chrono::steady_clock::time_point> late_history_until_;
    LinkWatch watch_;
};

}  // namespace corvane::dxtrade
