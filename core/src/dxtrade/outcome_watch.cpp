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

void OutcomeWatch::expect_order(std::string request_id) { add({std::move(request_id), std::nullopt}); }

void OutcomeWatch::expect_cancel(std::string account_id, std::string order_chain_id) {
    add({std::move(order_chain_id), std::move(account_id)});
}

void OutcomeWatch::add(Expected expected) {
    std::lock_guard lock(mutex_);
    if (expected_.size() >= kMaxExpected) expected_.erase(expected_.begin());
    expected_.push_back(std::move(expected));
    any_.store(true, std::memory_order_release);
}

std::size_t OutcomeWatch::size() const {
    std::lock_guard lock(mutex_);
    return expected_.size();
}

std::optional<std::string> OutcomeWatch::settled_by(const Expected& expected, std::string_view account_id,
                                                    const std::vector<Order>& orders) {
    if (!expected.cancel_account) {
        for (const Order& order : orders) {
            if (order.clientOrderId != expected.id) continue;
            return fmt::format("[order] {} reached the site: order {} {}", expected.id,
                               or_unknown(order.orderId), or_unknown(order.status));
        }
        return std::nullopt;
    }
    if (account_id != *expected.cancel_account) return std::nullopt;
    const auto order = std::find_if(orders.begin(), orders.end(),
                                    [&](const Order& o) { return is_chain(o, expected.id); });
    if (order == orders.end()) {
        return fmt::format("[order] cancel of order {}: the order is no longer among the account's orders",
                           expected.id);
    }
    if (types::is_pending(*order)) return std::nullopt;
    return fmt::format("[order] cancel of order {}: the site reports it {}", expected.id,
                       or_unknown(order->status));
}

void OutcomeWatch::observe(std::string_view account_id, const std::vector<Order>& orders) {
    if (!any_.load(std::memory_order_acquire)) return;
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(expected_, [&](const Expected& expected) {
            auto line = settled_by(expected, account_id, orders);
            if (line) lines.push_back(std::move(*line));
            return line.has_value();
        });
        any_.store(!expected_.empty(), std::memory_order_release);
    }
    for (const auto& line : lines) util::diag("{}", line);
}

}  // namespace corvane::dxtrade
