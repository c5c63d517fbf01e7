// DxTradeHandle: changing a working order as an explicit cancel-then-replace. The web
// session's own modify request is not known, so the change is a cancel, confirmed by the push
// channel, then a new order with the changed terms. A fill in between ends it with no new
// order; a new order that fails after the cancel leaves the trader without the order, and the
// error says so.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "dxtrade/handle.h"
#include "orders/order_check.h"
#include "orders/working_order.h"
#include "util/float_text.h"

namespace corvane::dxtrade {

namespace {

using orders::LegOutcome;
using orders::LegRole;
using orders::OutcomeKind;

LegOutcome nothing_placed(std::string chain, OutcomeKind kind, std::string reason) {
    return LegOutcome{.role = LegRole::Entry, .kind = kind, .order_id = std::move(chain), .client_ref = {}, .reason = std::move(reason)};
}

}  // namespace

Result<orders::LegOutcome> DxTradeHandle::modify_order(const Order& order, const orders::OrderChanges& changes) {
    const std::string chain = order.orderChainId.value_or(order.orderId.value_or(""));
    if (auto ok = orders::check_text("order id", chain, orders::kMaxIdBytes); !ok) return std::unexpected(ok.error());
    if (order.foreign.value_or(false))
        return std::unexpected(Error::refused(fmt::format("order {} is not this session's to change", chain)));
    if (!types::is_pending(order))
        return std::unexpected(Error::refused(
            fmt::format("order {} is {}: only a working order can change", chain, order.status.value_or("final"))));
    const std::string account = order.account.value_or(account_id().value_or(""));
    auto base = orders::request_of(order, account);
    if (!base)
        return std::unexpected(Error::refused(fmt::format("order {} cannot be replaced: its terms are not known", chain)));
    orders::OrderRequest next = orders::apply_changes(*base, changes);
    next.client_ref = changes.client_ref;  // the replacement answers to the modify's journal entry
    if (auto ok = orders::check_changes(changes, next, capabilities()); !ok) return std::unexpected(ok.error());

    // Watched before the cancel goes out, so the push that confirms it is not missed.
    ChainWatch& chains = outcome_watch_->chains();
    const auto ticket = chains.watch(account, chain);
    auto cancelled = cancel_order(account, chain);
    if (!cancelled) {
        chains.forget(ticket);
        if (cancelled.error().kind() == ErrorKind::OutcomeUnknown)
            return nothing_placed(chain, OutcomeKind::Unknown,
                                  fmt::format("replace of order {}: {}; nothing placed", chain, cancelled.error().message()));
        return std::unexpected(cancelled.error());
    }
    const auto end = chains.wait(ticket, order_timeout_);
    switch (end.end) {
        case ChainWatch::End::Cancelled:
        case ChainWatch::End::Gone: break;
        case ChainWatch::End::Filled:
            return nothing_placed(chain, OutcomeKind::Rejected,
                                  fmt::format("order {} ended {} before its cancel took: nothing placed", chain, end.status));
        case ChainWatch::End::Timeout:
            return nothing_placed(chain, OutcomeKind::Unknown,
                                  fmt::format("replace of order {}: the cancel was not confirmed within {} s; nothing placed",
                                              chain, util::f64_plain_text(static_cast<double>(order_timeout_.count()) / 1000.0)));
    }
    // What filled before the cancel took stays filled: the replacement is for the rest only.
    const double filled = std::max(listed_filled(order).value_or(0), end.filled.value_or(0));
    if (filled > 0) {
        if (!(next.quantity - filled > 0))
            return nothing_placed(chain, OutcomeKind::Rejected,
                                  fmt::format("order {} had filled {} of {} before its cancel took: nothing placed", chain,
                                              util::f64_plain_text(filled), util::f64_plain_text(next.quantity)));
        next.quantity -= filled;
    }
    const std::string lost = fmt::format(
        "replace of order {}: the order was cancelled, but its replacement ({}) failed — the trader is now without the order",
        chain, orders::describe(next));
    auto placed = submit_order(next);
    if (!placed) return std::unexpected(Error::broker(fmt::format("{}: {}", lost, placed.error().message())));
    LegOutcome leg = std::move(placed->legs.front());
    if (leg.kind == OutcomeKind::Unknown)
        leg.reason = fmt::format("replace of order {}: cancelled; the replacement's outcome is unknown: {}", chain, leg.reason);
    return leg;
}

}  // namespace corvane::dxtrade
