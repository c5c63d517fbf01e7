// IbkrHandle: placing, cancelling and closing orders.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "ibkr/failure.h"
#include "ibkr/handle.h"
#include "ibkr/order_acks.h"
#include "ibkr/order_build.h"
#include "ibkr/order_table.h"
#include "ibkr/snapshots.h"
#include "orders/order_check.h"
#include "orders/place_args.h"
#include "util/float_text.h"

namespace corvane::ibkr {

namespace {

using orders::LegOutcome;
using orders::LegRole;
using orders::OutcomeKind;

// A 32-bit signed decimal: optional "+" or "-", at least one digit, nothing else.
std::optional<std::int32_t> parse_order_id(std::string_view text) {
    // Returns nothing for text that is no id, so that callers can refuse the order by its text.
    // "-7" gives -7 and "+7" gives 7, while "", "-", "7a" and "+-7" give nothing.
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    // Unsigned parsing takes no sign, so a second one fails here.
    std::uint32_t magnitude = 0;
    // An out-of-range number sets `ec`, and trailing characters leave `end` short of the text's
    // end; both are tested below, since from_chars itself is content with a valid prefix.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    // Widened to 64 bits before the sign goes on: "-2147483648" has a magnitude one above
    // INT32_MAX and is still a valid id, while "2147483648" has to fail the range check that
    // follows.
    const std::int64_t value = negative ? -std::int64_t{magnitude} : std::int64_t{magnitude};
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The order as this client sends it, for the order stream to list before TWS describes it.
tws::OpenOrder as_placed(int order_id, int client_id, const tws::Contract& contract,
                         const tws::Order& order) {
    // The client id goes on the copy only; `order`, which is what TWS gets, is left as it was.
    // Fields not set here keep their defaults until TWS describes the order.
    tws::OpenOrder placed;
    placed.order_id = order_id;
    placed.contract = contract;
    placed.order = order;
    placed.order.client_id = client_id;
    placed.state.status = "PendingSubmit";
    return placed;
}

// PendingCancel is deliberately not a confirmation: cancel_order goes on waiting when it sees it,
// and reports the outcome as unknown if nothing better comes before the deadline.
bool is_cancel_confirmation(const tws::OrderStatus& status) {
    return status.status == "Cancelled" || status.status == "ApiCancelled";
}

// An error TWS ties to the order refuses the cancel (135/10147 not found, 161/10148 not
// cancellable, ...), except 202 ("Order Canceled"), which confirms it, and the warnings and
// notices of ErrorMessage::is_notice (2100-2199, 399, 404, 10349, ...), which say nothing
// about it.
bool is_cancel_refusal(const tws::ErrorMessage& e) { return e.code != 202 && !e.is_notice(); }

// The legs of a request as they go out: the entry, then its take-profit and stop-loss.
struct Leg {
    LegRole role = LegRole::Entry;
    orders::OrderRequest request;
};

// Yields one to three plain orders, with the entry at index 0. send_orders takes the parent id
// from that first leg, and place_order reads its answer from it, so the order of the pushes
// matters. Example: buy 100 with take-profit 110 and stop-loss 95 becomes buy 100, sell 100 limit
// 110, sell 100 stop 95.
std::vector<Leg> legs_of(const orders::OrderRequest& r) {
    std::vector<Leg> legs;
    orders::OrderRequest entry = r;
    // Each leg's request is remembered by itself for later changes, so the entry must not carry
    // the exits along.
    entry.attached = {};
    legs.push_back({LegRole::Entry, entry});
    // Builds what both exits share: the entry's size, account and lifetime on the opposite side.
    // The price is left to the caller, as it goes into a different field for each type. The suffix
    // keeps the references of one bracket apart: "abc" gives "abc-tp" and "abc-sl".
    const auto exit_leg = [&](orders::OrderType type, std::string_view suffix) {
        orders::OrderRequest exit;
        exit.account_id = r.account_id;
        exit.symbol = r.symbol;
        exit.instrument_id = r.instrument_id;
        exit.side = orders::opposite(r.side);
        exit.type = type;
        exit.time_in_force = r.time_in_force;
        exit.good_till = r.good_till;
        exit.quantity = r.quantity;
        exit.outside_rth = r.outside_rth;
        exit.client_ref = r.client_ref + std::string(suffix);
        return exit;
    };
    // Either exit may be missing; an entry with just one of them is still sent as a bracket of two
    // legs.
    if (r.attached.take_profit) {
        orders::OrderRequest tp = exit_leg(orders::OrderType::Limit, "-tp");
        tp.limit_price = r.attached.take_profit;
        legs.push_back({LegRole::TakeProfit, std::move(tp)});
    }
    if (r.attached.stop_loss) {
        orders::OrderRequest sl = exit_leg(orders::OrderType::Stop, "-sl");
        sl.stop_price = r.attached.stop_loss;
        legs.push_back({LegRole::StopLoss, std::move(sl)});
    }
    return legs;
}

// place_order's answer for its one leg.
Result<std::string> placed_text(const LegOutcome& leg) {
    const std::string id = leg.order_id.value_or("?");
    // Only Accepted becomes a text; the other kinds become different errors, so that a caller can
    // tell an order that was turned down from one whose fate is not known and which may be live.
    switch (leg.kind) {
        case OutcomeKind::Accepted: return fmt::format("Order {} submitted", id);
        case OutcomeKind::Rejected:
            return std::unexpected(Error::rejected(fmt::format("order {}: {}", id, leg.reason)));
        case OutcomeKind::Refused: return std::unexpected(Error::refused(leg.reason));
        case OutcomeKind::Unknown: return std::unexpected(Error::outcome_unknown(leg.reason));
    }
    // Reached only by a kind outside the cases above. It counts as unknown, because claiming
    // either success or refusal would be a guess.
    return std::unexpected(Error::outcome_unknown(leg.reason));
}

// TWS's state text: a number, or DBL_MAX (and empty) for none.
std::optional<double> state_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    // from_chars ignores the locale, so a decimal point is read the same way on every machine.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12.5 USD" gives nothing, not 12.5. The bound at 1e300
    // catches DBL_MAX (about 1.8e308) however its digits were rounded in the text.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        std::fabs(value) >= 1e300)
        return std::nullopt;
    return value;
}

// A figure TWS did not give stays absent in the result and never turns into 0, which would read as
// "no margin needed" or "no commission".
orders::WhatIf what_if_of(const tws::OrderState& st) {
    orders::WhatIf w;
    w.initial_margin_change = state_number(st.init_margin_change);
    w.maintenance_margin_change = state_number(st.maint_margin_change);
    w.equity_with_loan_change = state_number(st.equity_with_loan_change);
    w.initial_margin_after = state_number(st.init_margin_after);
    w.maintenance_margin_after = state_number(st.maint_margin_after);
    // The commissions arrive as numbers, not text, but need the same cut at 1e300 to drop the "no
    // value" marker.
    const auto money = [](std::optional<double> v) {
        return v && std::fabs(*v) < 1e300 ? v : std::nullopt;
    };
    w.commission = money(st.commission);
    w.min_commission = money(st.min_commission);
    w.max_commission = money(st.max_commission);
    if (!st.commission_currency.empty()) w.commission_currency = st.commission_currency;
    if (!st.warning_text.empty()) w.warning = st.warning_text;
    return w;
}

// These are the upper-case words of our own Order, not TWS's "Filled" or "Cancelled". A missing
// status counts as not final, so modify_order may dereference the status whenever this returns
// true.
bool is_final_status(const std::optional<std::string>& status) {
    return status && (*status == "FILLED" || *status == "CANCELLED" || *status == "REJECTED");
}

}  // namespace

// Turns loose arguments into an OrderRequest and takes the same path as submit_order. The two
// unnamed parameters are ignored. Anything but an accepted order comes back as an error, also when
// the order did go out and its answer is unknown.
Result<std::string> IbkrHandle::place_order(std::string_view symbol, std::string_view side,
                                            double quantity, std::string_view order_type,
                                            std::optional<double> price,
                                            std::string_view time_in_force,
                                            std::optional<std::string_view>,
                                            std::optional<std::string_view>,
                                            std::optional<double> stop_price) {
    // IBKR takes no position effect, and the contract is named by its symbol here.
    const std::string account_code = account();
    auto request = orders::request_from_args({.account_id = account_code,
                                              .symbol = symbol,
                                              .side = side,
                                              .quantity = quantity,
                                              .order_type = order_type,
                                              .price = price,
                                              .time_in_force = time_in_force,
                                              .position_effect = std::nullopt,
                                              .instrument_id = std::nullopt,
                                              .stop_price = stop_price});
    if (!request) return std::unexpected(request.error());
    auto outcome = submit_order(*request);
    if (!outcome) return std::unexpected(outcome.error());
    // `legs` is never empty here: legs_of gives at least the entry, and an entry that cannot be
    // placed makes send_orders return an error in place of an outcome.
    return placed_text(outcome->legs.front());
}

// This list does more than inform the front end: check_order and check_changes are given it when a
// request is checked, so a type or lifetime added here must also be one that tws_order can build.
BrokerCapabilities IbkrHandle::capabilities() const {
    using orders::OrderType;
    using orders::TimeInForce;
    BrokerCapabilities c;
    c.order_types = {OrderType::Market,    OrderType::Limit,        OrderType::Stop,
                     OrderType::StopLimit, OrderType::TrailingStop, OrderType::TrailingStopLimit};
    c.time_in_force = {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc, TimeInForce::Gtd};
    c.streams_quotes = true;
    c.lists_on_request = true;
    c.modify = ModifyKind::InPlace;
    c.brackets = true;
    c.what_if = true;
    c.tells_order_owner = true;
    return c;
}

Result<std::string> IbkrHandle::close_holding(const Position& position,
                                              std::optional<double> quantity, std::string_view client_ref) {
    if (!position.symbol) return std::unexpected(Error::refused("The position has no symbol"));
    // The position's own account is passed on, not the session's, so a holding of another account
    // is closed where it is held.
    return close_symbol_position(*position.symbol, quantity, position.accountId, client_ref);
}

// Replaces an earlier entry for the same id, which is how an accepted change becomes the base of
// the next one.
void IbkrHandle::remember(int order_id, SentOrder sent) {
    std::lock_guard lock(sent_mutex_);
    sent_[order_id] = std::move(sent);
}

std::optional<IbkrHandle::SentOrder> IbkrHandle::sent_order(int order_id) const {
    std::lock_guard lock(sent_mutex_);
    const auto it = sent_.find(order_id);
    if (it == sent_.end()) return std::nullopt;
    // Returns a copy, so the lock is not held while modify_order talks to TWS.
    return it->second;
}

Result<orders::OrderOutcome> IbkrHandle::submit_order(const orders::OrderRequest& request) {
    // Checked before a reference and an account are filled in, so a refused request has touched
    // neither the connection nor the order stream.
    if (auto ok = orders::check_order(request, capabilities()); !ok) return std::unexpected(ok.error());
    orders::OrderRequest r = request;
    // Needed before the legs are made: the exits' references and the OCA group name are derived
    // from it, and an empty one would give every bracket the group "-oca".
    if (r.client_ref.empty()) r.client_ref = orders::make_client_ref();
    if (r.account_id.empty()) r.account_id = account();  // a request naming none is for the session's
    // Without one TWS would put the order on its own default account.
    if (r.account_id.empty())
        return std::unexpected(Error::refused("Invalid account id: the request names no account"));
    return send_orders(tws_contract(r), r);
}

// Sends the legs in order, then waits for TWS's word on each. An error is returned only while no
// leg has been placed; from the entry on, trouble is told in the outcome's legs, so the caller
// still learns the ids that exist at TWS.
Result<orders::OrderOutcome> IbkrHandle::send_orders(const tws::Contract& contract,
                                                     const orders::OrderRequest& request) {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    const int client_id = (*client)->client_id();
    // Opened before the first order goes out, so no answer is missed.
    auto updates = (*client)->order_updates();
    if (!updates)
        return std::unexpected(failure(fmt::format("Failed to place order: {}", updates.error().message())));
    const std::vector<Leg> legs = legs_of(request);
    const bool bracket = legs.size() > 1;
    // Derived from the bracket's reference, e.g. "abc-oca"; a plain order has no group.
    const std::string oca_group = bracket ? request.client_ref + "-oca" : std::string();

    orders::OrderOutcome outcome;
    std::vector<int> ids;
    int parent_id = 0;
    for (std::size_t i = 0; i < legs.size(); ++i) {
        tws::Order order = tws_order(legs[i].request);
        // Nothing goes live before the last leg is at TWS.
        order.transmit = i + 1 == legs.size();
        if (i > 0) {
            order.parent_id = parent_id;
            order.oca_group = oca_group;
            order.oca_type = 1;  // a fill of one child cancels the other
        }
        // Stays -1 until the callback has been given an id, which tells a failure before that
        // point from one after it.
        int taken = -1;
        // The callback lists the order for the order stream and stores what modify_order needs
        // later: the exact contract, the request and the bracket ties. It has to happen there,
        // with the id known and before updates about the order can be taken, or the stream could
        // see an update for an order it has never heard of.
        const auto order_id = (*client)->place_new_order(contract, order, [&](int id) {
            taken = id;
            placed_.add(as_placed(id, client_id, contract, order));
            remember(id, SentOrder{contract, legs[i].request, order.parent_id, order.oca_group, order.oca_type});
        });
        if (!order_id) {
            // The callback may have listed the order before the send failed; it is withdrawn so
            // that the stream does not show an order that never went out.
            if (taken >= 0) placed_.forget(taken);
            if (i == 0)
                return std::unexpected(
                    failure(fmt::format("Failed to place order: {}", order_id.error().message())));
            // The legs already at TWS were not transmitted: they wait in TWS, not at the market.
            for (auto& leg : outcome.legs) {
                // Set to Unknown with a reason and an id, because these orders exist at TWS and
                // someone has to deal with them there.
                leg.kind = OutcomeKind::Unknown;
                leg.reason = fmt::format(
                    "held at TWS, not transmitted: the bracket's {} leg could not be sent ({})",
                    orders::leg_role_text(legs[i].role), order_id.error().message());
            }
            // The failed leg has no id to give. Legs after it are not tried and have no entry: if
            // the take-profit fails, the outcome holds the entry and the take-profit, but no
            // stop-loss.
            outcome.legs.push_back(LegOutcome{.role = legs[i].role,
                                              .kind = OutcomeKind::Refused,
                                              .order_id = std::nullopt,
                                              .client_ref = legs[i].request.client_ref,
                                              .reason = order_id.error().message()});
            return outcome;
        }
        // The children name the entry's id as their parent, so it must be known before the second
        // round of the loop.
        if (i == 0) parent_id = *order_id;
        ids.push_back(*order_id);
        // Unknown until an answer says otherwise. `ids` and `outcome.legs` grow together, which
        // lets the loop after the wait match them by index.
        outcome.legs.push_back(LegOutcome{.role = legs[i].role,
                                          .kind = OutcomeKind::Unknown,
                                          .order_id = std::to_string(*order_id),
                                          .client_ref = legs[i].request.client_ref,
                                          .reason = {}});
    }
    // Released while waiting: a disconnect() must be able to close the connection.
    client->reset();
    // All legs share one wait, bounded by order_timeout_.
    auto acks = await_acks(*updates, ids, client_id, AckBy::AnyOrderMessage, order_timeout_);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Ack& ack = acks[ids[i]];
        outcome.legs[i].kind = ack.kind;
        outcome.legs[i].reason = std::move(ack.reason);
    }
    return outcome;
}

// Changes an order by sending the full order again under its old id. The base is what this session
// sent, or else what TWS lists; the changes are laid over it, and the result is remembered only
// once TWS accepts it.
Result<orders::LegOutcome> IbkrHandle::modify_order(const Order& order,
                                                    const orders::OrderChanges& changes) {
    // With neither id present the text is empty, which parse_order_id turns down below.
    const std::string id_text = order.orderId.value_or(order.orderChainId.value_or(""));
    if (order.foreign.value_or(false) || is_foreign_order_id(id_text))
        return std::unexpected(Error::refused(fmt::format(
            "order {} was placed by another client or in TWS itself, and only the client that "
            "placed an order can change it",
            id_text)));
    const auto order_id = parse_order_id(id_text);
    if (!order_id) return std::unexpected(Error::refused(fmt::format("Invalid order ID: {}", id_text)));
    if (is_final_status(order.status))
        return std::unexpected(Error::refused(
            fmt::format("order {} is {}: only a working order can change", *order_id, *order.status)));
    if (auto refusal = other_client_refusal_of(OrderChange::Modify, *order_id, &order)) return std::unexpected(*refusal);
    // Held only for orders sent through this handle; it has the exact contract and bracket ties,
    // which an Order from the list does not supply.
    auto sent = sent_order(*order_id);
    if (!sent) {
        // Placed by this client id in an earlier session: resend it as TWS lists it.
        auto listed = request_of(order);
        if (!listed)
            return std::unexpected(Error::refused(
                fmt::format("order {} cannot be changed: its type or terms are not known", *order_id)));
        // A bracket leg resent without its OCA group would leave the group at TWS.
        if (order.parentId)
            return std::unexpected(Error::refused(fmt::format(
                "order {} is a bracket leg placed before this session: its OCA group is not known here",
                *order_id)));
        orders::OrderRequest base = std::move(*listed);
        if (base.account_id.empty()) base.account_id = account();
        // The braces are evaluated left to right, so the symbol is read before `base` is moved
        // from. Parent 0 and an empty group are right because bracket legs were refused just
        // above.
        sent = SentOrder{tws::Contract::us_stock(base.symbol), std::move(base), 0, {}, 0};
    }
    const orders::OrderRequest changed = apply_changes(sent->request, changes);
    // Both are checked: the changes by themselves, and the complete order that results from them.
    if (auto ok = orders::check_changes(changes, changed, capabilities()); !ok)
        return std::unexpected(ok.error());

    tws::Order next = tws_order(changed);
    // tws_order knows only the request, so the parent and OCA ties must be put back by hand.
    // Without them a changed stop-loss would go out as an order on its own.
    next.parent_id = sent->parent_id;
    next.oca_group = sent->oca_group;
    next.oca_type = sent->oca_type;
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    const int client_id = (*client)->client_id();
    auto updates = (*client)->order_updates();
    if (!updates)
        return std::unexpected(failure(fmt::format("Failed to change order: {}", updates.error().message())));
    // Announced before the send, so that the order stream marks the change pending no later than
    // it takes TWS's updates about it.
    placed_.add_change(*order_id);
    if (auto ok = (*client)->place_order(*order_id, sent->contract, next); !ok)
        return std::unexpected(failure(fmt::format("Failed to change order {}: {}", *order_id, ok.error().message())));
    client->reset();
    // Waits for an OpenOrder, where send_orders takes any order message: a working order can get
    // statuses that have nothing to do with the change.
    auto acks = await_acks(*updates, {*order_id}, client_id, AckBy::OpenOrder, order_timeout_);
    Ack& ack = acks[*order_id];
    // A rejected change leaves the old terms in place. If a limit of 10 is to become 11 and TWS
    // rejects it, a later change of quantity still goes out with 10.
    if (ack.kind == OutcomeKind::Accepted)
        remember(*order_id, SentOrder{sent->contract, changed, next.parent_id, next.oca_group, next.oca_type});
    return LegOutcome{.role = LegRole::Entry,
                      .kind = ack.kind,
                      .order_id = std::to_string(*order_id),
                      .client_ref = changed.client_ref,
                      .reason = std::move(ack.reason)};
}

// Fails as a whole only when the orders cannot be listed; otherwise each order picked gets its own
// outcome. The cancels run one after another, each with its own wait, so three unanswered ones
// take three times order_timeout_.
Result<std::vector<orders::LegOutcome>> IbkrHandle::cancel_all(std::string_view account_id) {
    auto listed = get_orders();
    if (!listed) return std::unexpected(listed.error());
    std::vector<const Order*> mine;
    for (const Order& order : *listed) {
        if (!corvane::types::is_pending(order) || order.foreign.value_or(false)) continue;
        // An order that names no account is kept in; only one that names a different account is
        // passed over.
        if (order.account && !order.account->empty() && *order.account != account_id) continue;
        if (!order.orderId) continue;
        // The pointers refer into `listed`, which must stay alive and unchanged until the last
        // outcome is made.
        mine.push_back(&order);
    }
    // Children first: a parent's cancel takes its children with it at TWS.
    std::stable_partition(mine.begin(), mine.end(), [](const Order* o) { return o->parentId.has_value(); });
    std::vector<orders::LegOutcome> outcomes;
    for (const Order* order : mine) {
        LegOutcome leg;
        leg.order_id = *order->orderId;
        leg.client_ref = order->clientOrderId.value_or("");
        // The role is inferred from the listing: a child of type STOP is the stop-loss, any other
        // child the take-profit, and an order without a parent keeps the leg's default role.
        if (order->parentId) leg.role = LegRole::TakeProfit;
        if (order->parentId && order->type == std::optional<std::string>("STOP")) leg.role = LegRole::StopLoss;
        // Left alone, saying why: TWS would refuse it from this connection.
        if (const auto id = parse_order_id(*order->orderId))
            if (auto refusal = other_client_refusal_of(OrderChange::Cancel, *id, order)) {
                leg.kind = OutcomeKind::Refused;
                leg.reason = refusal->message();
                outcomes.push_back(std::move(leg));
                continue;
            }
        // An id that is not a number also gets here, and cancel_order refuses it; it then shows up
        // as Rejected with that reason.
        auto cancelled = cancel_order(account_id, *order->orderId);
        if (cancelled) {
            leg.kind = OutcomeKind::Accepted;
        } else {
            // Only an unknown outcome is kept apart, as that order may still be working or may
            // already be gone.
            leg.kind = cancelled.error().kind() == ErrorKind::OutcomeUnknown ? OutcomeKind::Unknown
                                                                             : OutcomeKind::Rejected;
            leg.reason = cancelled.error().message();
        }
        outcomes.push_back(std::move(leg));
    }
    return outcomes;
}

Result<orders::WhatIf> IbkrHandle::what_if(const orders::OrderRequest& request) {
    if (!request.attached.empty())
        return std::unexpected(Error::refused("A what-if question takes a plain order, without attached legs"));
    if (auto ok = orders::check_order(request, capabilities()); !ok) return std::unexpected(ok.error());
    tws::Order order = tws_order(request);
    // This flag is what makes the order a question: the call that sends it is the same one that
    // places real orders.
    order.what_if = true;
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    const int client_id = (*client)->client_id();
    auto updates = (*client)->order_updates();
    if (!updates) return std::unexpected(failure(fmt::format("What-if failed: {}", updates.error().message())));
    // Not handed to the order stream: a what-if order is never placed.
    const auto order_id = (*client)->place_new_order(tws_contract(request), order);
    if (!order_id) return std::unexpected(failure(fmt::format("What-if failed: {}", order_id.error().message())));
    client->reset();
    // The margin and commission figures travel in the OpenOrder's state, so a mere status would
    // not be an answer.
    auto acks = await_acks(*updates, {*order_id}, client_id, AckBy::OpenOrder, order_timeout_);
    Ack& ack = acks[*order_id];
    if (ack.kind == OutcomeKind::Rejected)
        return std::unexpected(Error::rejected(fmt::format("what-if of {}: {}", orders::describe(request), ack.reason)));
    // No rejection and no OpenOrder, for example when the wait ran out; `reason` says which it
    // was.
    if (!ack.open_order)
        return std::unexpected(Error::broker(fmt::format("no what-if answer: {}", ack.reason)));
    return what_if_of(ack.open_order->state);
}

// Sends the cancel and reads its replies until one settles the matter. The account is ignored,
// since the id alone names the order. Errors separate a cancel that was refused from one whose
// outcome is unknown.
Result<std::string> IbkrHandle::cancel_order(std::string_view, std::string_view order_chain_id) {
    if (is_foreign_order_id(order_chain_id))
        return std::unexpected(Error::refused(fmt::format(
            "Failed to cancel order {}: it was placed by another client or in TWS itself, and "
            "only the client that placed an order can cancel it",
            order_chain_id)));
    const auto order_id = parse_order_id(order_chain_id);
    if (!order_id) return std::unexpected(Error::refused(fmt::format("Invalid order ID: {}", order_chain_id)));
    // Only the id is at hand here, hence no Order to look at.
    if (auto refusal = other_client_refusal_of(OrderChange::Cancel, *order_id, nullptr)) return std::unexpected(*refusal);
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto replies = (*client)->cancel_order(*order_id, "");
    // Released once the cancel is sent: a disconnect() while we wait must be able to close the
    // connection, which ends the replies of a cancel that TWS never confirms.
    client->reset();
    if (!replies)
        return std::unexpected(
            failure(fmt::format("Failed to cancel order: {}", replies.error().message())));
    const auto refused = [&](const tws::ErrorMessage& e) {
        return std::unexpected(failure(fmt::format("Failed to cancel order: {}", e.display())));
    };
    // One deadline for the whole wait, not one per reply, so a run of notices or PendingCancel
    // statuses cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + order_timeout_;
    bool confirmed = false;
    bool timed_out = false;
    std::string last_status;
    while (!confirmed) {
        // Read once per round, so the remaining time handed to next_for is always positive; at or
        // past the deadline a timeout is made up without asking.
        const auto now = std::chrono::steady_clock::now();
        auto reply = now < deadline ? replies->next_for(deadline - now)
                                    : std::expected<tws::CancelReply, tws::NextError>(
                                          std::unexpected(tws::NextError::Timeout));
        if (!reply) {
            timed_out = reply.error() == tws::NextError::Timeout;
            break;
        }
        if (auto* status = std::get_if<tws::OrderStatus>(&*reply)) {
            confirmed = is_cancel_confirmation(*status);
            // Kept for the message after the loop, which tells a cancel TWS has taken up from one
            // it never answered.
            last_status = status->status;
            // Filled or Inactive: the order ended some other way before the cancel took.
            if (!confirmed && status->is_terminal())
                return std::unexpected(failure(fmt::format(
                    "Failed to cancel order: order {} is already {}", *order_id, status->status)));
        } else {
            const auto& notice = std::get<tws::ErrorMessage>(*reply);
            if (is_cancel_refusal(notice)) return refused(notice);
            // Other notices leave this false and the loop reads on.
            confirmed = notice.code == 202;
        }
    }
    if (confirmed) return fmt::format("Order {} cancelled", *order_id);
    // TWS may leave a cancel pending for long; the order stays listed as it is until it says more.
    if (timed_out && last_status == "PendingCancel")
        return std::unexpected(Error::outcome_unknown(fmt::format(
            "cancel outcome unknown: still PendingCancel after {}", seconds_text(order_timeout_))));
    if (timed_out)
        return std::unexpected(Error::outcome_unknown(fmt::format(
            "cancel of order {} not confirmed: no answer from TWS in {}", *order_id,
            seconds_text(order_timeout_))));
    // Replies that ended without a confirmation leave the cancel sent but unanswered.
    if (replies->end_reason() == tws::EndReason::Disconnected)
        return std::unexpected(Error::outcome_unknown(fmt::format(
            "cancel of order {} not confirmed: connection lost ({})", *order_id,
            replies->status().error().message())));
    return std::unexpected(Error::outcome_unknown(
        fmt::format("cancel of order {} not confirmed: TWS's replies ended without a confirmation", *order_id)));
}

Result<std::string> IbkrHandle::close_symbol_position(std::string_view symbol,
                                                      std::optional<double> quantity,
                                                      std::optional<std::string> account,
                                                      std::string_view client_ref) {
    // isfinite also turns away NaN and infinity. An absent quantity means the whole position.
    if (quantity && !(std::isfinite(*quantity) && *quantity > 0))
        return std::unexpected(Error::refused(fmt::format(
            "Invalid quantity to close: {} (must be greater than 0)", util::f64_debug_text(*quantity))));
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    // Read once: the positions asked for and the order sent name the same account.
    const std::string account_code = account && !account->empty() ? *account : this->account();
    // The client is moved in, so this function does not keep the connection open during the wait;
    // send_orders fetches the client anew.
    auto rows = request_positions(std::move(*client), account_code, snapshot_idle_limit_);
    if (!rows)
        return std::unexpected(
            failure(fmt::format("Failed to close position: {}", rows.error().message())));
    // Only stock positions are closed.
    const auto row = std::find_if(rows->begin(), rows->end(), [&](const tws::PositionRow& r) {
        return r.contract.symbol == symbol && r.contract.sec_type == "STK";
    });
    if (row == rows->end())
        return std::unexpected(
            Error::refused(fmt::format("No position in {} for account {}", symbol, account_code)));
    // Shorts have negative rows: -50 is held as 50 and closed by buying 50.
    const double held = std::fabs(row->position);
    // Closing more than is held would open a position on the other side: selling 150 out of 100
    // would leave a short of 50.
    if (quantity && *quantity > held)
        return std::unexpected(Error::refused(fmt::format(
            "Invalid quantity to close: {} (the position in {} is {})",
            util::f64_debug_text(*quantity), symbol, util::f64_debug_text(held))));
    // The held contract itself: a symbol alone in USD could name another listing (a European
    // share and its US line share a symbol).
    tws::Contract contract = tws::Contract::us_stock(std::string(symbol));
    contract.con_id = row->contract.con_id;
    if (!row->contract.currency.empty()) contract.currency = row->contract.currency;
    orders::OrderRequest close;
    close.account_id = account_code;
    close.symbol = std::string(symbol);
    // request_positions returns only non-zero rows, so a position that is not above zero is a
    // short.
    close.side = row->position > 0 ? orders::Side::Sell : orders::Side::Buy;
    close.type = orders::OrderType::Market;
    close.quantity = quantity.value_or(held);
    close.client_ref = client_ref.empty() ? orders::make_client_ref() : std::string(client_ref);
    // submit_order is bypassed here, so its check has to be made by hand.
    if (auto ok = orders::check_order(close, capabilities()); !ok) return std::unexpected(ok.error());
    // Sent straight through send_orders to keep the held contract; submit_order would build one
    // from the request.
    auto outcome = send_orders(contract, close);
    if (!outcome) return std::unexpected(outcome.error());
    return placed_text(outcome->legs.front());
}

Result<std::string> IbkrHandle::close_position(std::string_view, std::string_view symbol) {
    // Fails without contacting TWS.
    return std::unexpected(failure(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

}  // namespace corvane::ibkr
