#include "dxtrade/outcome_watch.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "util/diag.h"

namespace corvane::dxtrade {

namespace {

std::string_view or_unknown(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view("(unknown)");
}

bool is_chain(const Order& order, std::string_view id) {
    return order.orderChainId == id || (!order.orderChainId && order.orderId == id);
}

}  // namespace

OutcomeWatch::Ticket OutcomeWatch::watch_order(std::string request_id) {
    return add(std::move(request_id), std::nullopt);
}

OutcomeWatch::Ticket OutcomeWatch::watch_cancel(std::string account_id, std::string order_chain_id) {
    return add(std::move(order_chain_id), std::move(account_id));
}

OutcomeWatch::Ticket OutcomeWatch::add(std::string id, std::optional<std::string> cancel_account) {
    std::lock_guard lock(mutex_);
    if (watched_.size() >= kMaxWatched) watched_.erase(watched_.begin());
    const Ticket ticket = next_ticket_++;
    watched_.push_back({ticket, std::move(id), std::move(cancel_account), false, std::nullopt});
    any_.store(true, std::memory_order_release);
    return ticket;
}

void OutcomeWatch::finish(Ticket ticket, bool outcome_unknown) {
    std::optional<std::string> line;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(watched_.begin(), watched_.end(),
                                     [&](const Watched& w) { return w.ticket == ticket; });
        if (it == watched_.end()) return;
        if (outcome_unknown && !it->settled_line) {
            it->unknown = true;
            return;
        }
        if (outcome_unknown) line = std::move(it->settled_line);
        watched_.erase(it);
        any_.store(!watched_.empty(), std::memory_order_release);
    }
    if (line) util::diag("{}", *line);
}

std::size_t OutcomeWatch::size() const {
    std::lock_guard lock(mutex_);
    return watched_.size();
}

std::optional<std::string> OutcomeWatch::settled_by(const Watched& watched, std::string_view account_id,
                                                    const std::vector<Order>& orders) {
    if (!watched.cancel_account) {
        for (const Order& order : orders) {
            if (order.clientOrderId != watched.id) continue;
            return fmt::format("[order] {} reached the site: order {} {}", watched.id,
                               or_unknown(order.orderId), or_unknown(order.status));
        }
        return std::nullopt;
    }
    if (account_id != *watched.cancel_account) return std::nullopt;
    const auto order = std::find_if(orders.begin(), orders.end(),
                                    [&](const Order& o) { return is_chain(o, watched.id); });
    if (order == orders.end()) {
        return fmt::format("[order] cancel of order {}: the order is no longer among the account's orders",
                           watched.id);
    }
    if (types::is_pending(*order)) return std::nullopt;
    return fmt::format("[order] cancel of order {}: the site reports it {}", watched.id,
                       or_unknown(order->status));
}

void OutcomeWatch::observe(std::string_view account_id, const std::vector<Order>& orders) {
    chains_.observe(account_id, orders);
    if (!any_.load(std::memory_order_acquire)) return;
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(watched_, [&](Watched& watched) {
            if (watched.settled_line) return false;
            auto line = settled_by(watched, account_id, orders);
            if (!line) return false;
            if (!watched.unknown) {
                watched.settled_line = std::move(line);
                return false;
            }
            lines.push_back(std::move(*line));
            return true;
        });
        any_.store(!watched_.empty(), std::memory_order_release);
    }
    for (const auto& line : lines) util::diag("{}", line);
}

}  // namespace corvane::dxtrade
