#include "ibkr/streamer.h"

#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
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

void poll_positions(IbkrStreamer::Parts parts, Sender<BrokerEvent> sender, StreamTiming timing) {
    const auto handle = parts.handle;
    const auto shutdown = parts.shutdown;
    spawn_detached("order stream",
                   [updates = std::move(parts.order_updates), handle, shutdown, sender,
                    idle = timing.idle_sleep]() mutable {
                       stream_order_updates(updates, *handle, sender, *shutdown, idle);
                       util::diag("[ibkr] order stream thread exited");
                   });
    spawn_detached("P&L stream", [pnl = std::move(parts.pnl), handle, sender]() mutable {
        stream_pnl(std::move(pnl), std::move(handle), std::move(sender));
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
                           ShutdownFlag shutdown)
    : parts_(Parts{std::move(order_updates), std::move(pnl), std::move(handle),
                   std::move(shutdown)}) {}

IbkrStreamer::~IbkrStreamer() = default;

Result<StreamStarted> IbkrStreamer::start() {
    if (!parts_) return std::unexpected(failure("IBKR stream already started"));
    Parts parts = std::move(*parts_);
    parts_.reset();
    if (watch_.report) start_link_watch(parts.handle, std::move(watch_));
    auto [sender, receiver] = make_channel<BrokerEvent>();
    try {
        std::thread polling(poll_positions, std::move(parts), std::move(sender), timing_);
        return StreamStarted{std::move(receiver), ThreadHandle(std::move(polling))};
    } catch (const std::system_error& e) {
        return std::unexpected(
            Error::io(fmt::format("cannot start the position polling thread: {}", e.what())));
    }
}

void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, const IbkrHandle& handle,
                          Sender<BrokerEvent>& sender, const std::atomic<bool>& shutdown,
                          std::chrono::milliseconds idle_sleep) {
    // Latest status and latest open-order data per order id; owned by this loop alone.
    std::unordered_map<int, tws::OrderStatus> statuses;
    std::unordered_map<int, tws::OpenOrder> open_orders;
    std::vector<tws::OrderUpdate> batch;
    std::vector<BrokerEvent> events;
    while (!shutdown.load()) {
        if (!updates.try_next_all(batch)) {  // nothing queued, or the subscription is over
            std::this_thread::sleep_for(idle_sleep);
            continue;
        }
        const std::string account = handle.account();
        for (auto& item : batch) {
            std::optional<Order> changed;
            std::visit(
                [&](auto& update) {
                    using T = std::decay_t<decltype(update)>;
                    if constexpr (std::is_same_v<T, tws::OrderStatus>) {
                        const int id = update.order_id;
                        const auto& status = statuses.insert_or_assign(id, std::move(update)).first->second;
                        if (auto known = open_orders.find(id); known != open_orders.end())
                            changed = types::order_from_ibkr(known->second, &status);
                    } else if constexpr (std::is_same_v<T, tws::OpenOrder>) {
                        const int id = update.order_id;
                        const auto& data = open_orders.insert_or_assign(id, std::move(update)).first->second;
                        auto status = statuses.find(id);
                        changed = types::order_from_ibkr(
                            data, status != statuses.end() ? &status->second : nullptr);
                    }
                    // Executions, commission reports and notices carry nothing for the order list.
                },
                item);
            if (changed) events.push_back(events::Orders{account, {std::move(*changed)}});
        }
        if (!sender.send_all(events)) return;
    }
}

}  // namespace corvane::ibkr
