#include "order_events.h"

#include <unordered_map>

#include <fmt/ranges.h>

#include "orders/guards.h"

#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

namespace corvane::tui {

namespace {

std::string number(double v) { return fmt::format("{}", v); }

enum class Outcome { Working, Filled, Rejected, Cancelled };

Outcome outcome(const Order& o) {
    const std::string status = o.status.value_or("");
    if (status == "FILLED" || status == "COMPLETED") return Outcome::Filled;
    if (status == "REJECTED") return Outcome::Rejected;
    if (status == "CANCELLED" || status == "CANCELED" || status == "EXPIRED") return Outcome::Cancelled;
    return Outcome::Working;
}

// Unsigned: DXtrade signs a SELL order's quantities.
double filled(const Order& o) { return std::fabs(o.filledQuantity.value_or(0.0)); }

std::string fill_text(const Order& o) {
    std::string text = fmt::format("filled: {}", order_words(o));
    if (o.averagePrice) text += fmt::format(" at {}", *o.averagePrice);
    return fmt::format("order {} {}", order_row_id(o), text);
}

std::optional<Notice> settled(const Order& o, bool was_known) {
    const std::string id = order_row_id(o);
    switch (outcome(o)) {
        case Outcome::Filled: {
            Notice notice{fill_text(o), id, true};
            if (o.orderId) notice.filled = Notice::Filled{*o.orderId, filled(o)};
            return notice;
        }
        case Outcome::Rejected: {
            std::string text = fmt::format("order {} REJECTED: {}", id, order_words(o));
            if (o.statusReason) text += fmt::format(" \u2014 {}", *o.statusReason);
            return Notice{std::move(text), id, true};
        }
        case Outcome::Cancelled:
            if (!was_known) return std::nullopt;
            return Notice{fmt::format("order {} {}: {}", id, o.status.value_or("CANCELLED"), order_words(o)), id, false};
        case Outcome::Working: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string order_row_id(const Order& order) {
    if (order.orderChainId) return *order.orderChainId;
    return order.orderId.value_or("");
}

std::string position_row_id(const Position& p) {
    if (p.positionKey && p.positionKey->positionCode) return "code:" + *p.positionKey->positionCode;
    const std::string instrument = p.positionKey ? p.positionKey->instrumentId.value_or("") : "";
    if (!p.symbol && instrument.empty()) return "";
    return fmt::format("sym:{}|{}", p.symbol.value_or(""), instrument);
}

std::string order_words(const Order& o) {
    std::string text = fmt::format("{} {} {} {}", o.type.value_or("?"), o.side.value_or("?"),
                                   o.quantity ? number(std::fabs(*o.quantity)) : "?", o.instrument.value_or("?"));
    if (o.limitPrice) text += " @ " + number(*o.limitPrice);
    if (o.stopPrice) text += " stop " + number(*o.stopPrice);
    return text;
}

std::vector<Notice> order_notices(const std::vector<Order>& before, const std::vector<Order>& after,
                                  const FinishedLookup& finished) {
    std::unordered_map<std::string, const Order*> old;
    for (const Order& o : before) {
        if (const std::string id = order_row_id(o); !id.empty()) old.emplace(id, &o);
    }
    std::vector<Notice> out;
    std::unordered_map<std::string, bool> present;
    for (const Order& o : after) {
        const std::string id = order_row_id(o);
        if (id.empty()) continue;
        present[id] = true;
        const auto it = old.find(id);
        const Order* was = it == old.end() ? nullptr : it->second;
        if (was && outcome(*was) != Outcome::Working) continue;  // said when it settled
        if (was && o.status == std::optional<std::string>("UNKNOWN") && was->status != o.status) {
            // The layer carries an order whose fate a lost link left open: said, never "gone".
            out.push_back({fmt::format("order {} {}: {}", id, o.statusReason.value_or("outcome unknown"), order_words(o)),
                           id, true});
        } else if (auto notice = settled(o, was != nullptr)) {
            out.push_back(std::move(*notice));
        } else if (was && filled(o) > filled(*was)) {
            out.push_back({fmt::format("order {} part filled: {} of {} {}", id, number(filled(o)),
                                       o.quantity ? number(std::fabs(*o.quantity)) : "?", order_words(o)),
                           id, true});
        }
    }
    for (const Order& o : before) {
        const std::string id = order_row_id(o);
        if (id.empty() || present.count(id) || outcome(o) != Outcome::Working) continue;
        if (const Order* done = finished ? finished(id) : nullptr)
            if (auto notice = settled(*done, true)) {
                out.push_back(std::move(*notice));
                continue;
            }
        out.push_back({fmt::format("order {} left the working list: {} — filled or cancelled is not known yet",
                                   id, order_words(o)),
                       id, false, true});
    }
    return out;
}

std::optional<Notice> history_notice(const Order& finished) {
    auto notice = settled(finished, true);
    if (notice) notice->text += " (the day's history)";
    return notice;
}

std::vector<Notice> fill_notices(const std::vector<Fill>& fills) {
    std::vector<Notice> out;
    for (const Fill& f : fills) {
        std::string text = fmt::format("{} {} filled {}", f.symbol.empty() ? "?" : f.symbol, f.side, number(f.quantity));
        // A price of 0 is one the broker did not tell.
        text += f.price > 0 ? " @ " + number(f.price) : " (price not told)";
        if (f.order_id) text += fmt::format(" (order {})", *f.order_id);
        out.push_back({std::move(text), f.order_id.value_or(""), true});
    }
    return out;
}

std::vector<Notice> position_notices(const std::vector<Position>& before, const std::vector<Position>& after) {
    std::unordered_map<std::string, double> old;
    for (const Position& p : before) {
        if (const std::string id = position_row_id(p); !id.empty()) old[id] = p.quantity.value_or(0.0);
    }
    std::vector<Notice> out;
    const auto said = [&](const Position& p, const std::string& id, double from, double to) {
        out.push_back({fmt::format("{}: position {} \u2192 {}", p.symbol.value_or("?"), number(from), number(to)), id,
                       false});
    };
    for (const Position& p : after) {
        const std::string id = position_row_id(p);
        if (id.empty()) continue;
        const double now = p.quantity.value_or(0.0);
        const auto it = old.find(id);
        const double was = it == old.end() ? 0.0 : it->second;
        if (it != old.end()) old.erase(it);
        if (now != was) said(p, id, was, now);
    }
    for (const Position& p : before) {
        const std::string id = position_row_id(p);
        if (old.count(id) && old[id] != 0.0) said(p, id, old[id], 0.0);
    }
    return out;
}

std::vector<Notice> reopen_notices(const std::vector<Position>& before, const std::vector<Position>& after,
                                   const std::vector<Order>& orders) {
    std::unordered_map<std::string, double> now_held;
    for (const Position& p : after) {
        if (p.symbol) now_held[*p.symbol] += p.quantity.value_or(0);
    }
    std::vector<Notice> out;
    for (const Position& p : before) {
        if (!p.symbol || p.quantity.value_or(0) == 0) continue;
        if (const auto it = now_held.find(*p.symbol); it != now_held.end() && it->second != 0) continue;
        const auto reopening = orders::reopening_orders(*p.symbol, orders);
        if (reopening.empty()) continue;
        out.push_back({fmt::format("{} is flat, but {} {} still working and would open it again", *p.symbol,
                                   fmt::join(reopening, " and "), reopening.size() == 1 ? "is" : "are"),
                       "", true});
    }
    return out;
}

}  // namespace corvane::tui
