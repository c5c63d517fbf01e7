/*
 * Works out what became of journal entries that are not final by reading them against a broker's
 * order list and fills. reconcile loads the last day's entries, keeps one broker's and hands them
 * to settle, which picks a settling function by the entry's kind. That function returns an
 * outcome, or nothing when the lists leave the question open, and settle adds the trader's text.
 * settle and settle_listed only compute; reconcile alone writes, through the recorder. The helpers
 * pass pointers into the caller's vectors, which must not change meanwhile.
 */
#include "journal/reconcile.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <simdjson.h>

#include "util/diag.h"
#include "util/float_text.h"

namespace corvane::journal {

namespace {

using orders::OutcomeKind;

// Local time of day; the division drops the milliseconds. localtime_r fills the caller's struct,
// so threads do not share a buffer.
std::string clock_text(std::int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local {};
    if (!::localtime_r(&seconds, &local)) return "?";
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// An entry with no outcome at all is tested first, so it reads as never answered and not as merely
// unknown.
std::string headline(const Entry& e) {
    const char* was = !e.last() ? "outcome was never answered" : e.unsettled() ? "outcome was unknown" : "was working";
    return fmt::format("order {} {} ({})", clock_text(e.intent.time_ms), e.intent.summary, was);
}

// Running totals over fills. value sums quantity times price, so text() gives the weighted
// average: 60 @ 10.00 and 40 @ 10.50 make 1020 / 100, shown as 10.20. text() divides by quantity,
// so any() or an equal test must come first.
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
    // Only two known symbols that differ count as a mismatch; a symbol missing on either side lets
    // the id match stand.
    return e.intent.symbol.empty() || !symbol || symbol->empty() || *symbol == e.intent.symbol;
}

// An order without an instrument of its own is known by its first leg.
std::optional<std::string> symbol_of(const Order& o) {
    if (o.instrument) return o.instrument;
    if (o.legs && !o.legs->empty()) return o.legs->front().instrument;
    return std::nullopt;
}

// The order an entry placed: by its reference, else by the id the broker gave it (own orders of
// the same account and symbol only, since ids repeat across clients).
const Order* find_order(const Entry& e, const std::vector<Order>& orders) {
    // The whole list is searched by reference before any id is tried, so an order that merely has
    // the same id cannot win by standing earlier in the list.
    const auto by_ref = std::ranges::find_if(orders, [&](const Order& o) {
        return o.clientOrderId && *o.clientOrderId == e.intent.client_ref;
    });
    if (by_ref != orders.end()) return &*by_ref;
    const auto id = e.order_id();
    if (!id) return nullptr;
    // The id is known to be set here, so an order listed without one cannot match. When the entry
    // names an account, an order listed without an account does not match either; find_target is
    // more lenient there.
    const auto by_id = std::ranges::find_if(orders, [&](const Order& o) {
        return o.orderId == id && !o.foreign.value_or(false) && same_symbol(e, symbol_of(o)) &&
               (e.intent.account_id.empty() || o.account.value_or("") == e.intent.account_id);
    });
    return by_id != orders.end() ? &*by_id : nullptr;
}

// Sums the fills that belong to one order. A fill matched both ways is still added once, and an
// absent ref or order_id switches that way of matching off. A reference match is enough alone,
// while an id match must also agree on account and symbol.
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
        // The first id found stays; settle_placed uses it when neither the order list nor the
        // entry supplies one.
        if (!out.order_id) out.order_id = f.order_id;
    }
    return out;
}

// A missing status becomes an empty text that equals none of the named states, so settle_placed
// reports such an order as working with no status.
std::string status_of(const Order& o) { return o.status.value_or(""); }

bool places_an_order(const Entry& e) {
    return e.intent.kind == EntryKind::Place || e.intent.kind == EntryKind::BracketLeg ||
           e.intent.kind == EntryKind::Close;
}

// What the broker lists, and the journal's entries the lists are read against.
struct Lists {
    const std::vector<Entry>& entries;
    const std::vector<Order>& orders;
    const std::vector<Fill>& fills;
    ModifyKind modify;
};

// Every outcome made here is marked Reconciled, which covered_by later tells apart from a direct
// reply. final closes the entry; settle_placed passes false for an order still working, so that a
// later run looks at it again.
OutcomeRecord record(OutcomeKind kind, std::optional<std::string> order_id, std::string reason, std::int64_t now,
                     bool final = true) {
    return OutcomeRecord{.kind = kind, .order_id = std::move(order_id), .reason = std::move(reason), .time_ms = now,
                         .source = OutcomeSource::Reconciled, .final = final};
}

// Settles an entry that placed an order. The kind says whether the broker took the order and the
// reason says what became of it, so a cancelled order is still Accepted. An order found neither in
// the list nor in the fills gives no outcome, because absence does not prove that it never
// arrived.
std::optional<OutcomeRecord> settle_placed(const Entry& e, const std::vector<Order>& orders,
                                           const std::vector<Fill>& fills, std::int64_t now) {
    const Order* order = find_order(e, orders);
    // A finished order of the day comes without the broker's id: the entry's own is kept.
    const std::optional<std::string> id = order && order->orderId ? order->orderId : e.order_id();
    const Filled filled = fills_of(e, e.intent.client_ref, id, fills);
    // Fills alone are enough to show that the broker accepted the order, even when it is no longer
    // listed.
    if (!order) {
        if (!filled.any()) return std::nullopt;
        return record(OutcomeKind::Accepted, id ? id : filled.order_id, filled.text(), now);
    }
    const std::string status = status_of(*order);
    if (status == "REJECTED")
        return record(OutcomeKind::Rejected, id, order->statusReason.value_or("rejected by the broker"), now);
    if (status == "FILLED" || status == "COMPLETED") {
        if (filled.any()) return record(OutcomeKind::Accepted, id, filled.text(), now);
        // No fills matched, so the order's own figures serve: the filled quantity, else the
        // quantity ordered. With 100 at an average of 189.98, value becomes 18998 and text()
        // divides it back to 189.98. Without an average price only the quantity is told.
        Filled f{.quantity = order->filledQuantity.value_or(order->quantity.value_or(0)), .value = 0,
                 .order_id = id};
        if (!order->averagePrice)
            return record(OutcomeKind::Accepted, id,
                          f.any() ? "filled " + util::f64_plain_text(f.quantity) : std::string("filled"), now);
        f.value = f.quantity * *order->averagePrice;
        return record(OutcomeKind::Accepted, id, f.any() ? f.text() : std::string("filled"), now);
    }
    // Any status not handled above or named here counts as working, unfamiliar ones included, and
    // leaves the entry open. An expired order reads as cancelled.
    const bool ended = status == "CANCELLED" || status == "CANCELED" || status == "EXPIRED";
    std::string text = ended ? "cancelled" : fmt::format("working ({})", status.empty() ? "no status" : status);
    // Part fills are added to either text, as in "cancelled, filled 40 @ 10.00".
    if (filled.any()) text += ", " + filled.text();
    return record(OutcomeKind::Accepted, id, std::move(text), now, ended);
}

// The order a cancel or a modify acts on: by its id (own orders of the entry's account), else
// through the entry that placed it, by that entry's reference (a finished order of the day may
// come without the broker's id).
const Order* find_target(const Entry& e, const Lists& lists) {
    if (!e.intent.target_order_id) return nullptr;
    const std::string& id = *e.intent.target_order_id;
    // The target may be named by its order id or its chain id. An order listed without an account
    // is taken to be on the entry's account.
    const auto by_id = std::ranges::find_if(lists.orders, [&](const Order& o) {
        return (o.orderId == id || o.orderChainId == id) && !o.foreign.value_or(false) &&
               (e.intent.account_id.empty() || o.account.value_or(e.intent.account_id) == e.intent.account_id);
    });
    if (by_id != lists.orders.end()) return &*by_id;
    for (const Entry& placed : lists.entries) {
        // Entries whose broker id is unknown are passed over, since an absent id never equals the
        // target's. The search goes on past a placing entry whose order is not listed.
        if (placed.id == e.id || !places_an_order(placed) || placed.order_id() != id) continue;
        if (const Order* o = find_order(placed, lists.orders)) return o;
    }
    return nullptr;
}

// How an order that ended reads in a cancel's or a modify's outcome: "filled 100 @ 190.00",
// "cancelled", "rejected (price out of band)".
std::string ended_text(const Order& o, const Filled& filled) {
    // Prefers the matched fills, then the order's own quantity and average price, then the
    // quantity alone, and last the bare word.
    const std::string status = status_of(o);
    if (status == "FILLED" || status == "COMPLETED") {
        if (filled.any()) return filled.text();
        const double quantity = o.filledQuantity.value_or(o.quantity.value_or(0));
        if (quantity > 0 && o.averagePrice)
            return Filled{.quantity = quantity, .value = quantity * *o.averagePrice, .order_id = o.orderId}.text();
        return quantity > 0 ? "filled " + util::f64_plain_text(quantity) : std::string("filled");
    }
    // Brings the one-L spelling to the form used in the other texts; the two-L form comes out the
    // same through the lowering below.
    if (status == "CANCELED") return "cancelled";
    std::string text;
    // Lowers ASCII letters only, independent of the locale, so "EXPIRED" becomes "expired".
    for (const char c : status) text += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (o.statusReason && !o.statusReason->empty()) text += " (" + *o.statusReason + ")";
    return text;
}

// A cancel is Accepted only when the order is listed as cancelled. An order that filled, was
// rejected, expired or is listed in any other state makes it Rejected. With the order unlisted and
// no fills found, the entry stays unknown.
std::optional<OutcomeRecord> settle_cancel(const Entry& e, const Lists& lists, std::int64_t now) {
    if (!e.intent.target_order_id) return std::nullopt;
    const Order* target = find_target(e, lists);
    // No reference is passed: the entry's own reference belongs to the cancel and not to the order
    // it acts on, so only the target's id can find the fills.
    const Filled filled = fills_of(e, std::nullopt, e.intent.target_order_id, lists.fills);
    if (!target) {
        if (!filled.any()) return std::nullopt;
        return record(OutcomeKind::Rejected, std::nullopt, "the order " + filled.text() + " first", now);
    }
    // Keeps the id the cancel named when the listed order comes without one.
    const std::optional<std::string> id = target->orderId ? target->orderId : e.intent.target_order_id;
    const std::string status = status_of(*target);
    if (status == "CANCELLED" || status == "CANCELED") return record(OutcomeKind::Accepted, id, "cancelled", now);
    if (status == "FILLED" || status == "COMPLETED")
        return record(OutcomeKind::Rejected, id, "the order " + ended_text(*target, filled) + " first", now);
    if (status == "REJECTED" || status == "EXPIRED")
        return record(OutcomeKind::Rejected, id, "the order had ended (" + status + ")", now);
    return record(OutcomeKind::Rejected, id, fmt::format("the order is still working ({})", status), now);
}

// The changes a modify entry asked for, from its request ({"order": ..., "changes": ...}).
struct AskedChanges {
    // An absent field means the change was not asked for, not that it is to be cleared.
    std::optional<double> limit_price, stop_price, quantity;
    std::optional<std::string> time_in_force;
    bool other = false;  // a change the lists do not show (a trail)
    bool any() const { return limit_price || stop_price || quantity || time_in_force || other; }
};

// Gives nothing when the text does not parse or holds no "changes" object; simdjson carries a
// parse error through the lookup, so the one check covers both cases.
std::optional<AskedChanges> asked_changes(const std::string& request_json) {
    simdjson::dom::parser parser;
    simdjson::dom::object changes;
    if (parser.parse(request_json)["changes"].get(changes) != simdjson::SUCCESS) return std::nullopt;
    AskedChanges c;
    // A key that is missing or not a number counts as not asked. simdjson also reads an integer as
    // a double, so 100 and 100.0 give the same quantity.
    auto number = [&](const char* key) -> std::optional<double> {
        double v = 0;
        if (changes[key].get(v) != simdjson::SUCCESS) return std::nullopt;
        return v;
    };
    c.limit_price = number("limitPrice");
    c.stop_price = number("stopPrice");
    c.quantity = number("quantity");
    std::string_view tif;
    // The view points into the parser's memory, which ends with this function, so the text is
    // copied.
    if (changes["timeInForce"].get(tif) == simdjson::SUCCESS) c.time_in_force = std::string(tif);
    c.other = number("trailAmount").has_value() || number("trailPercent").has_value();
    return c;
}

// The sign of the listed number is dropped, so a listed -100 matches an asked 100. The tolerance
// grows with the number: for 190 it is 1.9e-7, which absorbs rounding but still tells 190.00 from
// 190.01. Below 1 it stays at 1e-9. A number that is not listed never matches.
bool same_number(std::optional<double> listed, double asked) {
    return listed && std::fabs(std::fabs(*listed) - asked) <= 1e-9 * std::max(1.0, std::fabs(asked));
}

// Whether the working order shows every change asked; absent when a change asked is not listed.
std::optional<bool> shows_changes(const Order& o, const AskedChanges& c) {
    // A trail cannot be checked, so there is no verdict even when the other changes show.
    if (c.other) return std::nullopt;
    // The limit price may stand on the first leg instead of on the order itself.
    const std::optional<double> limit =
        o.limitPrice ? o.limitPrice : (o.legs && !o.legs->empty() ? o.legs->front().price : std::nullopt);
    if (c.limit_price && !same_number(limit, *c.limit_price)) return false;
    if (c.stop_price && !same_number(o.stopPrice, *c.stop_price)) return false;
    if (c.quantity && !same_number(o.quantity, *c.quantity)) return false;
    if (c.time_in_force && o.timeInForce.value_or(o.tif.value_or("")) != *c.time_in_force) return false;
    return true;
}

// Settles a modify in steps: first look for a replacing order, then for the original, and only
// compare terms while the original still works. The replacement must come first, since under
// cancel-then-replace the original is listed as cancelled even when the change succeeded.
std::optional<OutcomeRecord> settle_modify(const Entry& e, const Lists& lists, std::int64_t now) {
    const auto asked = asked_changes(e.intent.request_json);
    // Without a readable change there is nothing to compare, and the entry stays unknown.
    if (!asked || !asked->any() || !e.intent.target_order_id) return std::nullopt;
    // Cancel-then-replace: the replacing order carries the entry's reference.
    const auto replacing = std::ranges::find_if(
        lists.orders, [&](const Order& o) { return o.clientOrderId && *o.clientOrderId == e.intent.client_ref; });
    if (replacing != lists.orders.end()) {
        const Order* replacement = &*replacing;
        std::string text = fmt::format("replaced by order {}", replacement->orderId.value_or("?"));
        // The modify has succeeded once the replacement exists. If that order has itself ended,
        // its end is added to the text, as in "replaced by order 18, filled 100 @ 10.20".
        if (!types::is_pending(*replacement)) {
            const Filled filled = fills_of(e, e.intent.client_ref, replacement->orderId, lists.fills);
            text += ", " + ended_text(*replacement, filled);
        }
        // The outcome carries the replacement's id, not that of the order it replaced.
        return record(OutcomeKind::Accepted, replacement->orderId, std::move(text), now);
    }
    const Order* target = find_target(e, lists);
    const Filled filled = fills_of(e, std::nullopt, e.intent.target_order_id, lists.fills);
    if (!target) {
        if (!filled.any()) return std::nullopt;
        return record(OutcomeKind::Rejected, e.intent.target_order_id, "the order " + filled.text() + " first", now);
    }
    const std::optional<std::string> id = target->orderId ? target->orderId : e.intent.target_order_id;
    if (!types::is_pending(*target)) {
        const std::string status = status_of(*target);
        // Here a cancelled original means the change got only halfway, so the trader is told that
        // no order remains. With an in-place modify the same status is an ordinary end and falls
        // to the return below.
        if (lists.modify == ModifyKind::CancelThenReplace && (status == "CANCELLED" || status == "CANCELED"))
            return record(OutcomeKind::Rejected, id,
                          "the order was cancelled for the change and no replacement is listed: it is gone", now);
        return record(OutcomeKind::Rejected, id, "the order " + ended_text(*target, filled) + " first", now);
    }
    // A change TWS has not answered yet is still under way.
    if (target->pendingChange.value_or(false)) return std::nullopt;
    // If 50 was asked, a listed quantity of 50 gives Accepted and a listed 100 gives Rejected. No
    // verdict leaves the entry unknown.
    const auto shows = shows_changes(*target, *asked);
    if (!shows) return std::nullopt;
    if (*shows) return record(OutcomeKind::Accepted, id, "the order shows the change", now);
    return record(OutcomeKind::Rejected, id, "the change did not take: the order still shows its old terms", now);
}

// The entries that placed an order a cancel-all went to: this program's orders on its account
// placed before it and not ended before it was sent.
std::vector<const Entry*> covered_by(const Entry& all, const Lists& lists) {
    std::vector<const Entry*> out;
    for (const Entry& placed : lists.entries) {
        // Ids serve as the order of recording; this test also leaves out the cancel-all itself.
        if (placed.id >= all.id || !places_an_order(placed)) continue;
        // An entry without an account went to the session's current one.
        if (!placed.intent.account_id.empty() && placed.intent.account_id != all.intent.account_id) continue;
        const OutcomeRecord* last = placed.last();
        // A refusal or rejection that came as the reply means the order never worked. One found by
        // reconciling carries the time of that run, not of the rejection, so it excludes the order
        // only when it is older than the cancel-all.
        if (last && (last->kind == OutcomeKind::Refused || last->kind == OutcomeKind::Rejected)) {
            if (last->source == OutcomeSource::Reply || last->time_ms < all.intent.time_ms) continue;
        }
        // A final outcome older than the cancel-all means the order had already ended. A later one
        // keeps the order in, because the cancel-all may be what ended it.
        if (last && last->final && last->time_ms < all.intent.time_ms) continue;
        out.push_back(&placed);
    }
    return out;
}

// Settles a cancel-all from every order it covered. One order still working makes it Rejected at
// once, whatever is known of the rest. Otherwise a single order the lists do not tell of keeps it
// unknown, and it is Accepted only when all are accounted for.
std::optional<OutcomeRecord> settle_cancel_all(const Entry& e, const Lists& lists, std::int64_t now) {
    std::vector<std::string> working, ended;
    bool untold = false;
    for (const Entry* placed : covered_by(e, lists)) {
        const Order* order = find_order(*placed, lists.orders);
        const std::optional<std::string> id = order && order->orderId ? order->orderId : placed->order_id();
        // An order whose broker id is not known is named by its client reference.
        const std::string name = fmt::format("order {}", id.value_or(placed->intent.client_ref));
        const Filled filled = fills_of(*placed, placed->intent.client_ref, id, lists.fills);
        if (!order) {
            // Fills without a listed order count as its end; with neither, the order's fate stays
            // open.
            if (filled.any()) ended.push_back(name + " " + filled.text());
            else untold = true;
            continue;
        }
        if (types::is_pending(*order)) working.push_back(name);
        else ended.push_back(name + " " + ended_text(*order, filled));
    }
    if (!working.empty())
        return record(OutcomeKind::Rejected, std::nullopt,
                      fmt::format("still working: {}", fmt::join(working, ", ")), now);
    if (untold) return std::nullopt;
    // Reached when no covered entry was found, so there was nothing to cancel.
    if (ended.empty()) return record(OutcomeKind::Accepted, std::nullopt, "none of this program's orders was working", now);
    // Orders that filled are listed beside cancelled ones, for example "order 17 cancelled; order
    // 18 filled 100 @ 10.20".
    return record(OutcomeKind::Accepted, std::nullopt, fmt::format("{}", fmt::join(ended, "; ")), now);
}

}  // namespace

std::vector<Settlement> settle(const std::vector<Entry>& entries, const std::vector<Order>& orders,
                               const std::vector<Fill>& fills, std::int64_t now_ms, ModifyKind modify) {
    const Lists lists{.entries = entries, .orders = orders, .fills = fills, .modify = modify};
    std::vector<Settlement> out;
    for (const Entry& e : entries) {
        if (!e.open()) continue;
        std::optional<OutcomeRecord> outcome;
        // There is no default branch, so a new EntryKind needs its own case here; without one its
        // entries would stay unknown.
        switch (e.intent.kind) {
            case EntryKind::Place:
            case EntryKind::BracketLeg:
            case EntryKind::Close: outcome = settle_placed(e, orders, fills, now_ms); break;
            case EntryKind::Cancel: outcome = settle_cancel(e, lists, now_ms); break;
            case EntryKind::Modify: outcome = settle_modify(e, lists, now_ms); break;
            case EntryKind::CancelAll: outcome = settle_cancel_all(e, lists, now_ms); break;
        }
        // An order known to be working is told of only when it has ended.
        if (!e.unsettled() && !(outcome && outcome->final)) continue;
        std::string message = headline(e) + ": ";
        // An unknown entry still yields a settlement, without an outcome, so the trader hears of
        // it on each run until something settles it.
        if (!outcome) {
            message += places_an_order(e) ? "not in the broker's orders nor in today's fills; still unknown"
                                          : "the broker's lists do not tell; still unknown";
        } else if (outcome->kind == OutcomeKind::Rejected) {
            message += "rejected: " + outcome->reason;
        } else {
            message += outcome->reason;
        }
        // The outcome is moved only now, after the message has taken its reason.
        out.push_back(Settlement{.entry_id = e.id, .outcome = std::move(outcome), .message = std::move(message)});
    }
    return out;
}

std::optional<Settlement> settle_listed(const Entry& e, const std::vector<Order>& listed,
                                        const std::vector<Fill>& fills, std::int64_t now_ms) {
    if (!e.open() || !e.last() || !places_an_order(e)) return std::nullopt;
    // The order must be in this list before settle_placed is asked, as that function would
    // otherwise settle the entry from fills alone.
    const Order* order = find_order(e, listed);
    if (!order) return std::nullopt;
    // That the order works is news only for an entry whose outcome was unknown.
    if (types::is_pending(*order) && !e.unsettled()) return std::nullopt;
    auto outcome = settle_placed(e, listed, fills, now_ms);
    if (!outcome) return std::nullopt;
    std::string message = headline(e) + ": " +
                          (outcome->kind == OutcomeKind::Rejected ? "rejected: " + outcome->reason : outcome->reason);
    return Settlement{.entry_id = e.id, .outcome = std::move(outcome), .message = std::move(message)};
}

std::size_t reconcile(Recorder& recorder, const std::string& broker, const std::vector<Order>& orders,
                      const std::vector<Fill>& fills, std::int64_t now_ms, ModifyKind modify) {
    Journal* journal = recorder.journal();
    if (!journal) return 0;
    // Every entry of the window: a cancel finds its order through the entry that placed it.
    auto open = journal->entries(now_ms - kReconcileWindowMs);
    // A journal that cannot be read settles nothing, and its entries stay as they were for a later
    // run.
    if (!open) {
        util::diag("[journal] cannot read the journal to reconcile it: {}", open.error());
        return 0;
    }
    // Other brokers' entries must go before settling, because these lists say nothing of them and
    // an equal id would match the wrong order.
    std::erase_if(*open, [&](const Entry& e) { return e.intent.broker != broker; });
    std::size_t settled = 0;
    for (const Settlement& s : settle(*open, orders, fills, now_ms, modify)) {
        // Only a found outcome goes to the recorder, but every message is logged. One filled order
        // and one unknown give two lines and a return of 1.
        if (s.outcome) {
            recorder.after(s.entry_id, *s.outcome);
            ++settled;
        }
        util::diag("[journal] {}", s.message);
    }
    return settled;
}

}  // namespace corvane::journal
