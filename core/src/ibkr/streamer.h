#pragma once
// IbkrStreamer: turns the order-update and P&L subscriptions opened at connect into broker
// events. start() runs the threads on one channel: the positions stream (which starts the
// others), the order stream, the P&L stream, and the market data of the symbols watched through
// IbkrHandle::watch_quotes. Each ends on the shutdown flag, on the end of its TWS subscription,
// and within a bounded time once the receiver is gone, also when it has nothing to send.

#include <chrono>
#include <memory>
#include <optional>

#include "broker.h"
#include "ibkr/handle.h"
#include "ibkr/order_table.h"
#include "ibkr/market_data.h"
#include "ibkr/position_stream.h"
#include "tws/client.h"

namespace corvane::ibkr {

// The pacing of the stream threads; tests shorten it. Every thread looks at its receiver at
// least every positions.check (the order stream every idle_sleep, the market data thread every
// MarketDataSettings::idle_sleep), so that a dropped receiver ends them all.
struct StreamTiming {
    PositionStreamTiming positions;
    std::chrono::milliseconds idle_sleep{100};  // order stream: pause after an empty poll
    // Order stream: how often the open orders are asked for again while orders of an earlier
    // own client id are listed (OrderTable::follow_earlier).
    std::chrono::milliseconds earlier_orders_refresh{30'000};
};

class IbkrStreamer final : public BrokerStreamer {
public:
    // `orders`: the open orders of the connect snapshot, which the order stream keeps current.
    IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates,
                 tws::Subscription<tws::PnL> pnl, std::shared_ptr<IbkrHandle> handle,
                 ShutdownFlag shutdown, OrderTable orders);
    ~IbkrStreamer() override;

    // Consumes the streamer; a second call fails.
    Result<StreamStarted> start() override;
    // A thread beside the stream threads reports the socket's end, TWS's link notices and a
    // TWS that stopped answering its probe (ibkr/link_watch.h).
    void watch_link(LinkWatch watch) override { watch_ = std::move(watch); }

    void set_timing(StreamTiming timing) { timing_ = timing; }
    void set_market_data(MarketDataSettings settings) { market_data_ = settings; }

    // What start() hands to the threads.
    struct Parts {
        tws::Subscription<tws::OrderUpdate> order_updates;
        tws::Subscription<tws::PnL> pnl;
        std::shared_ptr<IbkrHandle> handle;
        ShutdownFlag shutdown;
        OrderTable orders;
    };

private:
    std::optional<Parts> parts_;
    StreamTiming timing_;
    MarketDataSettings market_data_;
    LinkWatch watch_;
};

// The order-stream loop, on the calling thread: keeps `orders` current from the order updates
// and the orders the handle sends (kept for it since start(), see PlacedOrders::keep), and
// after every change, or a switch of the handle's account, sends that account's whole list as
// one Orders event. A rejection or another error TWS ties to one of our orders also writes an
// "[ibkr] order N ..." line. Orders of earlier own client ids are followed by asking for the
// open orders again every `earlier_refresh`. Returns when the shutdown flag is set, the receiver
// is gone (a look every idle_sleep) or a send fails.
void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, IbkrHandle& handle,
                          OrderTable& orders, Sender<BrokerEvent>& sender,
                          const std::atomic<bool>& shutdown,
                          std::chrono::milliseconds idle_sleep = StreamTiming{}.idle_sleep,
                          std::chrono::milliseconds earlier_refresh = StreamTiming{}.earlier_orders_refresh);

}  // namespace corvane::ibkr
