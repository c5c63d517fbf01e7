#pragma once
// IbkrStreamer: turns the order-update and P&L subscriptions opened at connect into broker
// events. start() runs the threads on one channel: position polling (which starts the others),
// the order stream, the P&L stream, and the market data of the symbols watched through
// IbkrHandle::watch_quotes.

#include <chrono>
#include <memory>
#include <optional>

#include "broker.h"
#include "ibkr/handle.h"
#include "ibkr/market_data.h"
#include "tws/client.h"

namespace corvane::ibkr {

// The fixed pacing of the stream threads; tests shorten it.
struct StreamTiming {
    std::chrono::milliseconds poll_tick{1000};   // one pass of the position-polling loop
    int ticks_per_poll = 10;                     // positions are fetched every this many ticks
    std::chrono::milliseconds idle_sleep{100};   // order stream: pause after an empty poll
};

class IbkrStreamer final : public BrokerStreamer {
public:
    IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates,
                 tws::Subscription<tws::PnL> pnl, std::shared_ptr<IbkrHandle> handle,
                 ShutdownFlag shutdown);
    ~IbkrStreamer() override;

    // Consumes the streamer; a second call fails.
    Result<StreamStarted> start() override;

    void set_timing(StreamTiming timing) { timing_ = timing; }
    void set_market_data(MarketDataSettings settings) { market_data_ = settings; }

    // What start() hands to the threads.
    struct Parts {
        tws::Subscription<tws::OrderUpdate> order_updates;
        tws::Subscription<tws::PnL> pnl;
        std::shared_ptr<IbkrHandle> handle;
        ShutdownFlag shutdown;
    };

private:
    std::optional<Parts> parts_;
    StreamTiming timing_;
    MarketDataSettings market_data_;
};

// The order-stream loop, on the calling thread: forwards each open order and each status of a
// known order as a one-order Orders event for the handle's current account. Returns when the
// shutdown flag is set or a send fails.
void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, const IbkrHandle& handle,
                          Sender<BrokerEvent>& sender, const std::atomic<bool>& shutdown,
                          std::chrono::milliseconds idle_sleep = StreamTiming{}.idle_sleep);

}  // namespace corvane::ibkr
