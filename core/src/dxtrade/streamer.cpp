#include "dxtrade/streamer.h"

#include <utility>

#include "dxtrade/liveness.h"
#include "dxtrade/ws.h"

namespace corvane::dxtrade {

DxTradeStreamer::DxTradeStreamer(net::WebSocket connection, std::chrono::milliseconds read_timeout,
                                 std::shared_ptr<OutcomeWatch> outcomes, FillTracker fills,
                                 std::optional<std::chrono::steady_clock::time_point> late_history_until)
    : connection_(std::move(connection)),
      read_timeout_(read_timeout),
      outcomes_(std::move(outcomes)),
      fills_(std::move(fills)),
      late_history_until_(late_history_until) {}

Result<StreamStarted> DxTradeStreamer::start() {
    if (!connection_) return std::unexpected(Error::websocket("the stream was already started"));
    net::WebSocket connection = std::move(*connection_);
    connection_.reset();
    auto read_timeout = read_timeout_;
    if (watch_.report) read_timeout = PushLiveness(watch_, PushLiveness::Clock::now()).read_timeout(read_timeout);
    ws::set_read_timeout(connection, read_timeout);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    ThreadHandle thread =
        ws::stream(std::move(connection), std::move(sender), std::move(watch_), std::move(outcomes_), std::move(fills_),
                   late_history_until_);
    return StreamStarted{std::move(receiver), std::move(thread)};
}

void DxTradeStreamer::watch_link(LinkWatch watch) { watch_ = std::move(watch); }

}  // namespace corvane::dxtrade
