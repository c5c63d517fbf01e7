#include "dxtrade/streamer.h"

#include <utility>

#include "dxtrade/ws.h"

namespace corvane::dxtrade {

DxTradeStreamer::DxTradeStreamer(net::WebSocket connection, std::chrono::milliseconds read_timeout,
                                 std::shared_ptr<OutcomeWatch> outcomes)
    : connection_(std::move(connection)), read_timeout_(read_timeout), outcomes_(std::move(outcomes)) {}

Result<StreamStarted> DxTradeStreamer::start() {
    if (!connection_) return std::unexpected(Error::websocket("the stream was already started"));
    net::WebSocket connection = std::move(*connection_);
    connection_.reset();
    ws::set_read_timeout(connection, read_timeout_);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    ThreadHandle thread = ws::stream(std::move(connection), std::move(sender), std::move(outcomes_));
    return StreamStarted{std::move(receiver), std::move(thread)};
}

}  // namespace corvane::dxtrade
