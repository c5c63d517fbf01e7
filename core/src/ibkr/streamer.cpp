#include "ibkr/streamer.h"

#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ibkr/failure.h"
#include "ibkr/link_watch.h"
#include "ibkr/snapshots.h"
#include "ibkr/types.h"
#include "util/diag.h"

namespace corvane::ibkr {

namespace {

// Starts a worker; a thread that cannot be created is reported and its events are missing.
template <class F>
void spawn_detached(const char* name, F&& body) {
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::system_error& e) {
        util::diag("[ibkr] cannot start the {} thread: {}", name, e.what());
    }
}

// One order update into the table; true when the list changed.
bool take_update(OrderTable& orders, tws::OrderUpdate& item) {
    return std::visit(
        [&](auto& update) {
            using T = std::decay_t<decltype(update)>;
            if constexpr (std::is_same_v<T, tws::OrderStatus>) {
                return orders.add_status(std::move(update));
            } else if constexpr (std::is_same_v<T, tws::OpenOrder>) {
                return orders.add_open_order(std::move(update));
            } else if constexpr (std::is_same_v<T, tws::ErrorMessage>) {
                auto outcome = orders.add_error(update);
                if (!outcome.line.empty()) util::diag("[ibkr] {}", outcome.line);
                return outcome.changed;
            } else {
                return false;  // executions and commission reports: the statuses say it all
            }
        },
        item);
}

void stream_pnl(tws::Subscription<tws::PnL> pnl, std::shared_ptr<IbkrHandle> handle,
                Sender<BrokerEvent> sender) {
    // The P&L subscription belongs to this account; switch_account does not move it.
    const std::string account = handle->account();
    while (auto item = pnl.next()) {
        AccountMetrics metrics;
        {
            auto client = handle->client();
            if (!client) break;
            metrics = fetch_account_summary(std::move(*client), account,
                                            handle->snapshot_idle_limit())
                          .value_or(AccountMetrics{});
        }
        metrics.openPl = item->unrealized_pnl;
        metrics.settledFunds.reset();
        metrics.dayClosedPl = item->realized_pnl.value_or(0.0);
        metrics.dayNetPl = item->daily_pnl;
        metrics.dayOpenPl.reset();
        if (!sender.send(events::AccountMetrics{account, std::move(metrics)})) break;
    }
    util::diag("[ibkr] P&L stream thread exited");
}

void poll_positions(IbkrStreamer::Parts parts, Sender<BrokerEvent> sender, StreamTiming timing,
                    MarketDataSettings market_data) {
    const auto handle = parts.handle;
    const auto shutdown = parts.shutdown;
    spawn_detached("order stream",
                   [updates = std::move(parts.order_updates), orders = std::move(parts.orders),
                    handle, shutdown, sender, idle = timing.idle_sleep]() mutable {
                       stream_order_updates(updates, *handle, orders, sender, *shutdown, idle);
                       util::diag("[ibkr] order stream thread exited");
                   });
    spawn_detached("P&L stream", [pnl = std::move(parts.pnl), handle, sender]() mutable {
        stream_pnl(std::move(pnl), std::move(handle), std::move(sender));
    });
    spawn_detached("market data", [handle, shutdown, sender, market_data]() mutable {
        stream_market_data(handle->quote_watch(), *handle, sender, *shutdown, market_data);
        util::diag("[ibkr] market data thread exited");
    });

    int ticks = 0;
    for (;;) {
        if (ticks == timing.ticks_per_poll) {
            std::string account;
            std::vector<Position> positions;
            {
                auto client = handle->client();
                if (!client) break;
                account = handle->account();
                positions =
                    fetch_positions(std::move(*client), account, handle->snapshot_idle_limit());
            }
            if (!sender.send(events::Positions{std::move(account), std::move(positions)})) break;
            ticks = 0;
        } else {
            if (shutdown->load()) break;
            std::this_thread::sleep_for(timing.poll_tick);
            ++ticks;
        }
    }
    util::diag("[ibkr] position polling thread exited");
}

}  // namespace

IbkrStreamer::IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates,
                           tws::Subscription<tws::PnL> pnl, std::shared_ptr<IbkrHandle> handle,
                           ShutdownFlag shutdown, OrderTable orders)
    : parts_(Parts{std::move(order_updates), std::move(pnl), std::move(handle),
                   std::move(shutdown), std::move(orders)}) {}

IbkrStreamer::~IbkrStreamer() = default;

Result<StreamStarted> IbkrStreamer::start() {
    if (!parts_) return std::unexpected(failure("IBKR stream already started"));
    Parts parts = std::move(*parts_);
    parts_.reset();
    // From here on the orders the handle sends wait for the order stream.
    parts.handle->placed_orders().keep();
    if (watch_.report) start_link_watch(parts.handle, std::move(watch_));
    auto [sender, receiver] = make_channel<BrokerEvent>();
    try {
        std::thread polling(poll_positions, std::move(parts), std::move(sender), timing_,
                            market_data_);
        return StreamStarted{std::move(receiver), ThreadHandle(std::move(polling))};
    } catch (const std::system_error& e) {
        return std::unexpected(
            Error::io(fmt::format("cannot start the position polling thread: {}", e.what())));
    }
}

void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, IbkrHandle& handle,
                          OrderTable& orders, Sender<BrokerEvent>& sender,
                          const std::atomic<bool>& shutdown, std::chrono::milliseconds idle_sleep) {
    std::string listed_for = handle.account();  // the account the last list was for
    std::vector<tws::OrderUpdate> batch;
    while (!shutdown.load()) {
        // Updates first, then the orders sent: an order is handed over before it goes out, so
        // it is always taken no later than the updates about it.
        const bool got = updates.try_next_all(batch).has_value();  // else empty or over
        bool changed = false;
        for (auto& placed : handle.placed_orders().take_all())
            changed = orders.add_placed(std::move(placed)) || changed;
        for (const int id : handle.placed_orders().take_changes())
            changed = orders.mark_change_pending(id) || changed;
        for (auto& item : batch) changed = take_update(orders, item) || changed;
        std::string account = handle.account();
        if (changed || account != listed_for) {
            if (!sender.send(events::Orders{account, orders.orders(account)})) return;
            orders.drop_ended();
            listed_for = std::move(account);
        }
        if (!got) std::this_thread::sleep_for(idle_sleep);
    }
}

}  // namespace corvane::ibkr
