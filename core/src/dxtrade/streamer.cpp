#include "dxtrade/streamer.h"

#include <utility>

#include "dxtrade/ws.h"

namespace corvane::dxtrade {

DxTradeStreamer::DxTradeStreamer(net::WebSocket connection, std::chrono::milliseconds read_timeout)
    : connection_(std::move(connection)), read_timeout_(read_timeout) {}

Result<StreamStarted> DxTradeStreamer::start() {
    if (!connection_) return std::unexpected(Error::websocket("the stream was already started"));
    net::WebSocket connection = std::move(*connection_);
    connection_.reset();
    ws::set_read_timeout(connection, read_timeout_);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    ThreadHandle thread = ws::stream(std::move(connection), std::move(sender));
    return StreamStarted{std::move(receiver), std::move(thread)};
}

}  // namespace corvane::dxtrade
