#include "dxtrade/outcome_watch.h"

#include <algorithm>
#include <cmath>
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

std::string number(double value) { return fmt::format("{}", value); }

// "order 500001 COMPLETED, filled 4 @ 191.42"
std::string order_state(const Order& order) {
    std::string text = fmt::format("order {} {}", or_unknown(order.orderId), or_unknown(order.status));
    const double filled = order.filledQuantity ? std::fabs(*order.filledQuantity) : 0.0;
    if (filled > 0) {
        text += fmt::format(", filled {}", number(filled));
        if (order.averagePrice && std::isfinite(*order.averagePrice)) text += " @ " + number(*order.averagePrice);
    }
    return text;
}

std::string terms_text(const OutcomeWatch::OrderTerms& terms) {
    return fmt::format("{} {} {}", terms.buy ? "BUY" : "SELL", number(terms.quantity), terms.symbol);
}

}  // namespace

OutcomeWatch::Holdings OutcomeWatch::holdings_of(const std::vector<Position>& positions) {
    Holdings out;
    out.reserve(positions.size());
    for (const Position& p : positions) {
        // One key per position: its instrument, else (an instrument the site does not know) its
        // symbol, so that a list with symbols filled in and one without compare alike.
        Held* h = nullptr;
        if (p.positionKey && p.positionKey->instrumentId) h = &out["id:" + *p.positionKey->instrumentId];
        else if (p.symbol) h = &out["sym:" + *p.symbol];
        if (!h) continue;
        const double quantity = p.quantity.value_or(0.0);
        h->quantity += quantity;
        // The cost as listed, else what the cost basis says of it.
        std::optional<double> cost = p.cost;
        if (!cost && p.costBasis) cost = *p.costBasis * quantity;
        if (h->cost && cost && std::isfinite(*cost)) *h->cost += *cost;
        else h->cost.reset();
    }
    return out;
}

std::optional<double> OutcomeWatch::held(const Holdings& holdings, const OrderTerms& terms) {
    const std::string key = terms.instrument_id ? "id:" + *terms.instrument_id : "sym:" + terms.symbol;
    const auto it = holdings.find(key);
    return it == holdings.end() ? 0.0 : it->second.quantity;
}

std::optional<double> OutcomeWatch::held_cost(const Holdings& holdings, const OrderTerms& terms) {
    const std::string key = terms.instrument_id ? "id:" + *terms.instrument_id : "sym:" + terms.symbol;
    const auto it = holdings.find(key);
    return it == holdings.end() ? std::optional<double>(0.0) : it->second.cost;
}

void OutcomeWatch::seed(const AppState& snapshot) {
    if (const auto current = snapshot.current_account_id()) working_.observe(*current, snapshot.orders);
    for (const auto& [account, orders] : snapshot.buffered_orders) working_.observe(account, orders);
    std::unordered_map<std::string, Holdings> seeded;
    if (const auto current = snapshot.current_account_id()) seeded[*current] = holdings_of(snapshot.positions);
    for (const auto& [account, positions] : snapshot.buffered_positions) seeded[account] = holdings_of(positions);
    std::unordered_map<std::string, std::string> ids;
    for (const Instrument& instrument : snapshot.instruments)
        if (instrument.symbol && instrument.id) ids.emplace(*instrument.symbol, *instrument.id);
    std::lock_guard lock(mutex_);
    holdings_ = std::move(seeded);
    instrument_ids_ = std::move(ids);
}

OutcomeWatch::Ticket OutcomeWatch::watch_order(std::string request_id, std::optional<OrderTerms> terms) {
    Watched watched;
    watched.id = std::move(request_id);
    watched.terms = std::move(terms);
    return add(std::move(watched));
}

OutcomeWatch::Ticket OutcomeWatch::watch_cancel(std::string account_id, std::string order_chain_id) {
    Watched watched;
    watched.id = std::move(order_chain_id);
    watched.cancel_account = std::move(account_id);
    return add(std::move(watched));
}

OutcomeWatch::Ticket OutcomeWatch::add(Watched watched) {
    std::lock_guard lock(mutex_);
    if (watched_.size() >= kMaxWatched) {
        // An accepted order waiting for its position goes first: its outcome is known.
        const auto accepted = std::ranges::find_if(watched_, [](const Watched& w) { return w.order_id.has_value(); });
        watched_.erase(accepted != watched_.end() ? accepted : watched_.begin());
    }
    watched.ticket = next_ticket_++;
    if (watched.terms && !watched.terms->instrument_id)
        if (const auto it = instrument_ids_.find(watched.terms->symbol); it != instrument_ids_.end())
            watched.terms->instrument_id = it->second;
    // Only an account whose positions the watch knows gives a position to compare with.
    if (watched.terms)
        if (const auto it = holdings_.find(watched.terms->account_id); it != holdings_.end()) {
            watched.held_before = held(it->second, *watched.terms);
            watched.cost_before = held_cost(it->second, *watched.terms);
        }
    watched_.push_back(std::move(watched));
    any_.store(true, std::memory_order_release);
    return watched_.back().ticket;
}

void OutcomeWatch::finish(Ticket ticket, bool outcome_unknown, std::optional<std::string> order_id) {
    std::optional<std::string> line;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(watched_.begin(), watched_.end(),
                                     [&](const Watched& w) { return w.ticket == ticket; });
        if (it == watched_.end()) return;
        if (!outcome_unknown && order_id && it->terms && it->held_before && !it->listed) {
            if (it->filled_at_once) {
                it->filled_at_once->order_id = order_id;
                it->filled_at_once->execution_id = fmt::format("{}:{}", *order_id, it->filled_at_once->quantity);
                fills_.push_back(std::move(*it->filled_at_once));
                has_fills_.store(true, std::memory_order_release);
            } else if (!ended_) {
                it->order_id = std::move(order_id);
                it->accepted_since = Clock::now();
                return;
            }
        }
        if (outcome_unknown && !it->settled_line && !ended_) {
            it->unknown = true;
            it->unknown_since = Clock::now();
            return;
        }
        if (outcome_unknown && !it->settled_line)
            it->settled_line = fmt::format("[order] {}: outcome still unknown \u2014 the session ended before the "
                                           "site told it; check the orders list and the day's history",
                                           it->id);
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

std::vector<Fill> OutcomeWatch::take_fills() {
    if (!any_.load(std::memory_order_acquire) && !has_fills_.load(std::memory_order_acquire)) return {};
    std::lock_guard lock(mutex_);
    has_fills_.store(false, std::memory_order_release);
    return std::exchange(fills_, {});
}

std::optional<std::string> OutcomeWatch::settled_by(const Watched& watched, std::string_view account_id,
                                                    const std::vector<Order>& orders) {
    if (!watched.cancel_account) {
        for (const Order& order : orders) {
            if (order.clientOrderId != watched.id) continue;
            return fmt::format("[order] {} reached the site: {}", watched.id, order_state(order));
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

// The position moved the order's way since it went out: what a fill does, told even when the
// filled order never shows in a list.
std::optional<std::string> OutcomeWatch::settled_by_position(const Watched& watched, const Holdings& holdings) {
    if (!watched.terms || !watched.held_before) return std::nullopt;
    const auto now = held(holdings, *watched.terms);
    const double moved = (*now - *watched.held_before) * (watched.terms->buy ? 1 : -1);
    if (!(moved > 0)) return std::nullopt;
    const double filled = std::min(moved, watched.terms->quantity);
    return fmt::format("[order] {} ({}) filled {}: the position in {} moved {} \u2192 {} since it went out",
                       watched.id, terms_text(*watched.terms), number(filled), watched.terms->symbol,
                       number(*watched.held_before), number(*now));
}

std::optional<Fill> OutcomeWatch::fill_by_position(const Watched& watched, std::string_view account_id,
                                                   const Holdings& holdings) {
    if (watched.listed || !watched.terms || !watched.held_before || watched.terms->account_id != account_id)
        return std::nullopt;
    const OrderTerms& terms = *watched.terms;
    const double before = *watched.held_before;
    const double now = *held(holdings, terms);
    const double sign = terms.buy ? 1 : -1;
    if ((now - before) * sign < terms.quantity - 1e-9) return std::nullopt;
    Fill fill;
    fill.account_id = terms.account_id;
    fill.symbol = terms.symbol;
    fill.side = terms.buy ? "BUY" : "SELL";
    fill.quantity = terms.quantity;
    fill.order_ref = watched.id;
    fill.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
    // A position that opened or grew tells the price in its cost; one that shrank or turned
    // carries its old cost basis, which is not the fill's price.
    const auto cost_now = held_cost(holdings, terms);
    if (before * sign >= 0 && watched.cost_before && cost_now) {
        // Rounded to a millionth: a cost the site rounded leaves noise in the last digits.
        const double price = std::round((*cost_now - *watched.cost_before) / (now - before) * 1e6) / 1e6;
        if (std::isfinite(price) && price > 0) fill.price = price;
    }
    if (watched.order_id) fill.execution_id = fmt::format("{}:{}", *watched.order_id, fill.quantity);
    fill.order_id = watched.order_id;
    return fill;
}

void OutcomeWatch::mark_listed(const std::vector<Order>& orders) {
    std::erase_if(watched_, [&](Watched& watched) {
        if (watched.cancel_account || watched.listed) return false;
        watched.listed = std::ranges::any_of(orders, [&](const Order& o) {
            return o.clientOrderId == watched.id || (watched.order_id && o.orderId == watched.order_id);
        });
        return watched.listed && watched.order_id;
    });
}

void OutcomeWatch::fill_by_positions(std::string_view account_id, const Holdings& holdings) {
    std::erase_if(watched_, [&](Watched& watched) {
        if (watched.filled_at_once) return false;
        auto fill = fill_by_position(watched, account_id, holdings);
        if (!fill) return false;
        if (!watched.order_id) {
            watched.filled_at_once = std::move(fill);  // told once the answer names the order
            return false;
        }
        fills_.push_back(std::move(*fill));
        has_fills_.store(true, std::memory_order_release);
        return true;
    });
}

template <class LineOf>
void OutcomeWatch::settle(LineOf line_of, std::vector<std::string>& lines) {
    std::erase_if(watched_, [&](Watched& watched) {
        if (watched.settled_line || watched.order_id) return false;
        auto line = line_of(watched);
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

void OutcomeWatch::observe(std::string_view account_id, const std::vector<Order>& orders) {
    chains_.observe(account_id, orders);
    working_.observe(account_id, orders);
    if (!any_.load(std::memory_order_acquire)) return;
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        mark_listed(orders);
        settle([&](const Watched& w) { return settled_by(w, account_id, orders); }, lines);
    }
    for (const auto& line : lines) util::diag("{}", line);
}

void OutcomeWatch::observe_positions(std::string_view account_id, const std::vector<Position>& positions) {
    Holdings now = holdings_of(positions);
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        if (any_.load(std::memory_order_relaxed)) {
            fill_by_positions(account_id, now);
            settle(
                [&](const Watched& w) -> std::optional<std::string> {
                    if (!w.terms || w.terms->account_id != account_id) return std::nullopt;
                    return settled_by_position(w, now);
                },
                lines);
        }
        holdings_[std::string(account_id)] = std::move(now);
    }
    for (const auto& line : lines) util::diag("{}", line);
}

template <class Due>
void OutcomeWatch::give_up(Due due, std::string_view reason) {
    if (!any_.load(std::memory_order_acquire)) return;
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(watched_, [&](const Watched& w) {
            if (!w.unknown || !due(w)) return false;
            const std::string what = w.cancel_account ? fmt::format("cancel of order {}", w.id)
                                     : w.terms        ? fmt::format("{} ({})", w.id, terms_text(*w.terms))
                                                      : w.id;
            lines.push_back(fmt::format("[order] {}: {}; check the orders list and the day's history", what, reason));
            return true;
        });
        any_.store(!watched_.empty(), std::memory_order_release);
    }
    for (const auto& line : lines) util::diag("{}", line);
}

void OutcomeWatch::forget_accepted(std::function<bool(const Watched&)> due) {
    if (!any_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    std::erase_if(watched_, [&](const Watched& w) { return w.order_id && due(w); });
    any_.store(!watched_.empty(), std::memory_order_release);
}

void OutcomeWatch::expire(Clock::time_point now) {
    // An accepted order its position has not told filled by now is a resting or cancelled one.
    forget_accepted([&](const Watched& w) { return now - w.accepted_since >= settle_within_; });
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settle_within_).count();
    give_up([&](const Watched& w) { return now - w.unknown_since >= settle_within_; },
            fmt::format("outcome still unknown after {} s \u2014 nothing the site sent settles it", seconds));
}

void OutcomeWatch::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    forget_accepted([](const Watched&) { return true; });
    give_up([](const Watched&) { return true; },
            "outcome still unknown \u2014 the session ended before the site told it");
}

}  // namespace corvane::dxtrade
