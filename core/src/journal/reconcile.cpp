#include "journal/reconcile.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "util/diag.h"
#include "util/float_text.h"

namespace corvane::journal {

namespace {

using orders::OutcomeKind;

std::string clock_text(std::int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local {};
    if (!::localtime_r(&seconds, &local)) return "?";
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

std::string headline(const Entry& e) {
    const char* was = !e.last() ? "outcome was never answered" : e.unsettled() ? "outcome was unknown" : "was working";
    return fmt::format("order {} {} ({})", clock_text(e.intent.time_ms), e.intent.summary, was);
}

struct Filled {
    double quantity = 0;
    double value = 0;
    std::optional<std::string> order_id;  // the broker's id the fills name
    bool any() const { return quantity > 0; }
    std::string text() const {
        return fmt::format("filled {} @ {:.2f}", util::f64_plain_text(quantity), value / quantity);
    }
};

// An id match names another order when the symbols differ (a site whose ids started again).
bool same_symbol(const Entry& e, const std::optional<std::string>& symbol) {
    return e.intent.symbol.empty() || !symbol || symbol->empty() || *symbol == e.intent.symbol;
}

std::optional<std::string> symbol_of(const Order& o) {
    if (o.instrument) return o.instrument;
    if (o.legs && !o.legs->empty()) return o.legs->front().instrument;
    return std::nullopt;
}

// The order an entry placed: by its reference, else by the id the broker gave it (own orders of
// the same account and symbol only, since ids repeat across clients).
const Order* find_order(const Entry& e, const std::vector<Order>& orders) {
    const auto by_ref = std::ranges::find_if(orders, [&](const Order& o) {
        return o.clientOrderId && *o.clientOrderId == e.intent.client_ref;
    });
    if (by_ref != orders.end()) return &*by_ref;
    const auto id = e.order_id();
    if (!id) return nullptr;
    const auto by_id = std::ranges::find_if(orders, [&](const Order& o) {
        return o.orderId == id && !o.foreign.value_or(false) && same_symbol(e, symbol_of(o)) &&
               (e.intent.account_id.empty() || o.account.value_or("") == e.intent.account_id);
    });
    return by_id != orders.end() ? &*by_id : nullptr;
}

Filled fills_of(const Entry& e, const std::optional<std::string>& ref, const std::optional<std::string>& order_id,
                const std::vector<Fill>& fills) {
    Filled out;
    const std::string& account = e.intent.account_id;
    for (const Fill& f : fills) {
        const bool by_ref = ref && f.order_ref == ref;
        const bool by_id = order_id && f.order_id == order_id && (account.empty() || f.account_id == account) &&
                           same_symbol(e, f.symbol);
        if (!by_ref && !by_id) continue;
        out.quantity += f.quantity;
        out.value += f.quantity * f.price;
        if (!out.order_id) out.order_id = f.order_id;
    }
    return out;
}

std::string status_of(const Order& o) { return o.status.value_or(""); }

OutcomeRecord record(OutcomeKind kind, std::optional<std::string> order_id, std::string reason, std::int64_t now,
                     bool final = true) {
    return OutcomeRecord{.kind = kind, .order_id = std::move(order_id), .reason = std::move(reason), .time_ms = now,
                         .source = OutcomeSource::Reconciled, .final = final};
}

std::optional<OutcomeRecord> settle_placed(const Entry& e, const std::vector<Order>& orders,
                                           const std::vector<Fill>& fills, std::int64_t now) {
    const Order* order = find_order(e, orders);
    // A finished order of the day comes without the broker's id: the entry's own is kept.
    const std::optional<std::string> id = order && order->orderId ? order->orderId : e.order_id();
    const Filled filled = fills_of(e, e.intent.client_ref, id, fills);
    if (!order) {
        if (!filled.any()) return std::nullopt;
        return record(OutcomeKind::Accepted, id ? id : filled.order_id, filled.text(), now);
    }
    const std::string status = status_of(*order);
    if (status == "REJECTED")
        return record(OutcomeKind::Rejected, id, order->statusReason.value_or("rejected by the broker"), now);
    if (status == "FILLED" || status == "COMPLETED") {
        if (filled.any()) return record(OutcomeKind::Accepted, id, filled.text(), now);
        Filled f{.quantity = order->filledQuantity.value_or(order->quantity.value_or(0)), .value = 0,
                 .order_id = id};
        if (!order->averagePrice)
            return record(OutcomeKind::Accepted, id,
                          f.any() ? "filled " + util::f64_plain_text(f.quantity) : std::string("filled"), now);
        f.value = f.quantity * *order->averagePrice;
        return record(OutcomeKind::Accepted, id, f.any() ? f.text() : std::string("filled"), now);
    }
    const bool ended = status == "CANCELLED" || status == "CANCELED" || status == "EXPIRED";
    std::string text = ended ? "cancelled" : fmt::format("working ({})", status.empty() ? "no status" : status);
    if (filled.any()) text += ", " + filled.text();
    return record(OutcomeKind::Accepted, id, std::move(text), now, ended);
}

std::optional<OutcomeRecord> settle_cancel(const Entry& e, const std::vector<Order>& orders,
                                           const std::vector<Fill>& fills, std::int64_t now) {
    if (!e.intent.target_order_id) return std::nullopt;
    const auto target = std::ranges::find(orders, e.intent.target_order_id, &Order::orderId);
    if (target == orders.end()) {
        const Filled filled = fills_of(e, std::nullopt, e.intent.target_order_id, fills);
        if (!filled.any()) return std::nullopt;
        return record(OutcomeKind::Rejected, std::nullopt, "the order " + filled.text() + " first", now);
    }
    const std::string status = status_of(*target);
    if (status == "CANCELLED" || status == "CANCELED")
        return record(OutcomeKind::Accepted, target->orderId, "cancelled", now);
    if (status == "FILLED" || status == "COMPLETED")
        return record(OutcomeKind::Rejected, target->orderId, "the order filled first", now);
    if (status == "REJECTED" || status == "EXPIRED")
        return record(OutcomeKind::Rejected, target->orderId, "the order had ended (" + status + ")", now);
    return record(OutcomeKind::Rejected, target->orderId, fmt::format("the order is still working ({})", status), now);
}

}  // namespace

std::vector<Settlement> settle(const std::vector<Entry>& open, const std::vector<Order>& orders,
                               const std::vector<Fill>& fills, std::int64_t now_ms) {
    std::vector<Settlement> out;
    for (const Entry& e : open) {
        if (!e.open()) continue;
        std::optional<OutcomeRecord> outcome;
        switch (e.intent.kind) {
            case EntryKind::Place:
            case EntryKind::BracketLeg: outcome = settle_placed(e, orders, fills, now_ms); break;
            case EntryKind::Cancel: outcome = settle_cancel(e, orders, fills, now_ms); break;
            // What a modify, a close or a cancel-all did is not told by the lists alone.
            case EntryKind::Modify:
            case EntryKind::Close:
            case EntryKind::CancelAll: break;
        }
        // An order known to be working is told of only when it has ended.
        if (!e.unsettled() && !(outcome && outcome->final)) continue;
        std::string message = headline(e) + ": ";
        if (!outcome) {
            message += e.intent.kind == EntryKind::Place || e.intent.kind == EntryKind::BracketLeg
                           ? "not in the broker's orders nor in today's fills; still unknown"
                           : "the broker's lists do not tell; still unknown";
        } else if (outcome->kind == OutcomeKind::Rejected) {
            message += "rejected: " + outcome->reason;
        } else {
            message += outcome->reason;
        }
        out.push_back(Settlement{.entry_id = e.id, .outcome = std::move(outcome), .message = std::move(message)});
    }
    return out;
}

std::size_t reconcile(Recorder& recorder, const std::string& broker, const std::vector<Order>& orders,
                      const std::vector<Fill>& fills, std::int64_t now_ms) {
    Journal* journal = recorder.journal();
    if (!journal) return 0;
    auto open = journal->open_entries(now_ms - kReconcileWindowMs);
    if (!open) {
        util::diag("[journal] cannot read the journal to reconcile it: {}", open.error());
        return 0;
    }
    std::erase_if(*open, [&](const Entry& e) { return e.intent.broker != broker; });
    std::size_t settled = 0;
    for (const Settlement& s : settle(*open, orders, fills, now_ms)) {
        if (s.outcome) {
            recorder.after(s.entry_id, *s.outcome);
            ++settled;
        }
        util::diag("[journal] {}", s.message);
    }
    return settled;
}

}  // namespace corvane::journal
