#include "ibkr/streamer.h"

#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ibkr/failure.h"
#include "ibkr/link_watch.h"
#include "ibkr/position_stream.h"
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

// One order update into the table (true when the list changed); an execution or commission
// report into the fill book, and what it tells into `fills`.
bool take_update(OrderTable& orders, FillBook& book, std::vector<Fill>& fills, tws::OrderUpdate& item) {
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
                // Executions and commission reports: fills; the order list follows the statuses.
                if (auto fill = book.add(update)) fills.push_back(std::move(*fill));
                return false;
            }
        },
        item);
}

// The P&L items with the account's figures beside them. A summary that fails leaves the last
// one in place (said once per failure); without any, the item waits for the next.
// Asks TWS for the open orders again when orders of an earlier own client id are listed: their
// changes go to that id's connection only. True when the list changed.
bool follow_earlier_orders(IbkrHandle& handle, OrderTable& orders) {
    if (!orders.has_earlier_orders()) return false;
    auto client = handle.client();
    if (!client) return false;
    auto fresh = request_open_orders(std::move(*client), handle.snapshot_idle_limit(), orders.earlier_own_ids());
    if (!fresh) {
        util::diag("[ibkr] the open orders asked for to follow earlier client ids' orders failed: {}",
                   fresh.error().message());
        return false;
    }
    handle.know_orders(*fresh);
    return orders.follow_earlier(*fresh);
}

void stream_pnl(tws::Subscription<tws::PnL> pnl, std::shared_ptr<IbkrHandle> handle,
                Sender<BrokerEvent> sender, std::chrono::milliseconds check) {
    // The P&L subscription belongs to this account; switch_account does not move it.
    const std::string account = handle->account();
    std::optional<AccountMetrics> summary;
    const auto& shutdown = *handle->shutdown_flag();
    while (!shutdown.load() && sender.receiver_alive()) {
        auto item = pnl.next_for(check);
        if (!item) {
            if (item.error() == tws::NextError::Timeout) continue;
            break;
        }
        {
            auto client = handle->client();
            if (!client) break;
            auto fetched =
                request_account_summary(std::move(*client), account, handle->snapshot_idle_limit());
            if (fetched) summary = fetched->metrics.value_or(AccountMetrics{});
            else util::diag("[ibkr] the account summary beside the P&L failed: {}", fetched.error().message());
        }
        if (!summary) continue;
        AccountMetrics metrics = *summary;
        metrics.openPl = item->unrealized_pnl;
        metrics.settledFunds.reset();
        metrics.dayClosedPl = item->realized_pnl.value_or(0.0);
        metrics.dayNetPl = item->daily_pnl;
        metrics.dayOpenPl.reset();
        if (!sender.send(events::AccountMetrics{account, std::move(metrics)})) break;
    }
    util::diag("[ibkr] P&L stream thread exited");
}

// The positions stream, after starting the other stream threads.
void run_streams(IbkrStreamer::Parts parts, Sender<BrokerEvent> sender, StreamTiming timing,
                 MarketDataSettings market_data) {
    const auto handle = parts.handle;
    const auto shutdown = parts.shutdown;
    spawn_detached("order stream",
                   [updates = std::move(parts.order_updates), orders = std::move(parts.orders),
                    handle, shutdown, sender, idle = timing.idle_sleep,
                    refresh = timing.earlier_orders_refresh]() mutable {
                       stream_order_updates(updates, *handle, orders, sender, *shutdown, idle, refresh);
                       util::diag("[ibkr] order stream thread exited");
                   });
    spawn_detached("P&L stream", [pnl = std::move(parts.pnl), handle, sender,
                                  check = timing.positions.check]() mutable {
        stream_pnl(std::move(pnl), std::move(handle), std::move(sender), check);
    });
    spawn_detached("market data", [handle, shutdown, sender, market_data]() mutable {
        stream_market_data(handle->quote_watch(), *handle, sender, *shutdown, market_data);
        util::diag("[ibkr] market data thread exited");
    });
    stream_positions(*handle, sender, *shutdown, timing.positions);
    // Nobody listens: the link watch, which sends nothing, ends too, and the handle with its
    // socket goes once the front end lets go of it.
    if (!sender.receiver_alive()) shutdown->store(true);
    util::diag("[ibkr] positions stream thread exited");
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
        std::thread positions(run_streams, std::move(parts), std::move(sender), timing_,
                              market_data_);
        return StreamStarted{std::move(receiver), ThreadHandle(std::move(positions))};
    } catch (const std::system_error& e) {
        return std::unexpected(
            Error::io(fmt::format("cannot start the positions stream thread: {}", e.what())));
    }
}

void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, IbkrHandle& handle,
                          OrderTable& orders, Sender<BrokerEvent>& sender,
                          const std::atomic<bool>& shutdown, std::chrono::milliseconds idle_sleep,
                          std::chrono::milliseconds earlier_refresh) {
    std::string listed_for = handle.account();  // the account the last list was for
    auto next_refresh = std::chrono::steady_clock::now() + earlier_refresh;
    std::vector<tws::OrderUpdate> batch;
    while (!shutdown.load() && sender.receiver_alive()) {
        // Updates first, then the orders sent: an order is handed over before it goes out, so
        // it is always taken no later than the updates about it.
        const bool got = updates.try_next_all(batch).has_value();  // else empty or over
        bool changed = false;
        for (auto& placed : handle.placed_orders().take_all())
            changed = orders.add_placed(std::move(placed)) || changed;
        for (const int id : handle.placed_orders().take_changes())
            changed = orders.mark_change_pending(id) || changed;
        std::vector<Fill> fills;
        for (auto& item : batch) changed = take_update(orders, handle.fill_book(), fills, item) || changed;
        if (!fills.empty() && !sender.send(events::Fills{std::move(fills)})) return;
        if (std::chrono::steady_clock::now() >= next_refresh) {
            changed = follow_earlier_orders(handle, orders) || changed;
            next_refresh = std::chrono::steady_clock::now() + earlier_refresh;
        }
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
