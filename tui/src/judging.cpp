#include "judging.h"

#include <cmath>

#include <fmt/format.h>

#include "kept_state.h"
#include "orders/instrument_lookup.h"
#include "view_model.h"

namespace corvane::tui {

namespace {

const Order* order_with_id(const AppState& state, const std::string& id) {
    for (const Order& o : state.orders) {
        if (o.orderChainId == id || o.orderId == id) return &o;
    }
    return nullptr;
}

const Position* position_in(const AppState& state, const std::string& symbol) {
    for (const Position& p : state.positions) {
        if (p.symbol == symbol) return &p;
    }
    return nullptr;
}

}  // namespace

orders::GuardState guard_state(const KeptData& data, const OrderRequest& request, const Origin& origin,
                               bool connected, std::int64_t now_steady_ms) {
    orders::GuardState g;
    g.freshness = freshness_of(data, connected);
    g.on_rows = origin.on_rows;
    g.priced_from_quote = origin.priced_from_quote;
    g.is_close = origin.is_close;
    g.repeated = origin.repeated;
    g.modifies = origin.modifies;
    const AppState& state = data.state;
    if (state.current_account) g.account = *state.current_account;
    if (const Instrument* i = find_instrument(state, request.symbol)) g.instrument = *i;
    if (const auto q = state.quotes.find(request.symbol); q != state.quotes.end()) g.quote = q->second;
    if (const auto seen = data.quote_seen_ms.find(request.symbol); seen != data.quote_seen_ms.end())
        g.quote_age_ms = now_steady_ms - seen->second;
    if (const Position* p = position_in(state, request.symbol)) g.position = *p;
    for (const Order& o : state.orders) {
        if (o.instrument == request.symbol) g.working.push_back(o);
    }
    return g;
}

const Instrument* resolve_instrument(const AppState& state, std::string_view typed) {
    return orders::listed_instrument(state, typed);
}

RowSnapshot snapshot_order(const KeptData& data, const std::string& order_id) {
    RowSnapshot s;
    s.order_id = order_id;
    if (const Order* o = order_with_id(data.state, order_id)) s.order = *o;
    return s;
}

RowSnapshot snapshot_position(const KeptData& data, const std::string& symbol) {
    RowSnapshot s;
    s.symbol = symbol;
    if (const Position* p = position_in(data.state, symbol)) s.position_quantity = p->quantity.value_or(0);
    return s;
}

std::optional<std::string> row_change(const KeptData& data, const RowSnapshot& before) {
    if (before.order_id) {
        const Order* now = order_with_id(data.state, *before.order_id);
        if (!now || !types::is_pending(*now)) {
            const std::string status = now && now->status ? *now->status : "gone";
            return fmt::format("order {} is no longer working ({})", *before.order_id, status);
        }
        if (!before.order) return std::nullopt;
        const Order& was = *before.order;
        if (now->filledQuantity.value_or(0) != was.filledQuantity.value_or(0))
            return fmt::format("order {} filled {} since you were asked", *before.order_id,
                               std::fabs(now->filledQuantity.value_or(0) - was.filledQuantity.value_or(0)));
        if (now->quantity != was.quantity || now->limitPrice != was.limitPrice || now->stopPrice != was.stopPrice)
            return fmt::format("order {} changed since you were asked", *before.order_id);
        return std::nullopt;
    }
    if (before.symbol) {
        const Position* now = position_in(data.state, *before.symbol);
        const double was = before.position_quantity.value_or(0);
        const double is = now ? now->quantity.value_or(0) : 0;
        if (is != was) {
            if (is == 0) return fmt::format("the {} position closed ({} before)", *before.symbol, was);
            return fmt::format("the {} position moved from {} to {}", *before.symbol, was, is);
        }
    }
    return std::nullopt;
}

bool repeats(const std::optional<HotkeyFiring>& previous, const HotkeyFiring& next, std::int64_t window_ms) {
    if (!previous || window_ms <= 0) return false;
    return previous->chord == next.chord && previous->symbol == next.symbol &&
           next.at_ms - previous->at_ms < window_ms;
}

SwitchVerdict switch_verdict(const Account& target, bool allow_live) {
    if (!orders::is_live(target)) return SwitchVerdict::Go;
    return allow_live ? SwitchVerdict::AskFirst : SwitchVerdict::Refuse;
}

}  // namespace corvane::tui
