#pragma once
// IbkrStreamer: turns the order-update and P&L subscriptions opened at connect into broker
// events. start() runs three threads on one channel: position polling (which starts the other
// two), the order stream and the P&L stream.

#include <chrono>
#include <memory>
#include <optional>

#include "broker.h"
#include "ibkr/handle.h"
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
    // A thread beside the stream threads reports the socket's end, TWS's link notices and a
    // TWS that stopped answering its probe (ibkr/link_watch.h).
    void watch_link(LinkWatch watch) override { watch_ = std::move(watch); }

    void set_timing(StreamTiming timing) { timing_ = timing; }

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
    LinkWatch watch_;
};

// The order-stream loop, on the calling thread: forwards each open order and each status of a
// known order as a one-order Orders event for the handle's current account. Returns when the
// shutdown flag is set or a send fails.
void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, const IbkrHandle& handle,
                          Sender<BrokerEvent>& sender, const std::atomic<bool>& shutdown,
                          std::chrono::milliseconds idle_sleep = StreamTiming{}.idle_sleep);

}  // namespace corvane::ibkr
