/*
 * Turns each order command into a Plan: what to show, what to ask, why it is refused if it is, and
 * a send function that does the work later. The planners read the session state, run the account
 * and order checks and then, for all but cancel, the guards, keeping the first refusal found.
 * Nothing is sent while planning; the send functions hold their own copies of what they need and
 * report into a CommandOutcome. A send function may be called only when the plan has no refusal,
 * because modify and close dereference a target that a refused plan may lack. The dry-run
 * renderers print the same plan as text or JSON.
 */
#include "order_plan.h"

#include <cmath>

#include <fmt/format.h>

#include "prompt.h"
#include "request_json.h"
#include "util/float_text.h"
#include "util/json_writer.h"

namespace corvane::cli {

namespace {

// Prices as describe() writes them: at least two decimals.
std::string price_text(double price) {
    // Pads and never rounds: "5" becomes "5.00", "1.5" has one decimal and gets one zero to give
    // "1.50", and "1.2345" stays as it is.
    std::string text = util::f64_plain_text(price);
    const auto dot = text.find('.');
    if (dot == std::string::npos) return text + ".00";
    if (text.size() - dot - 1 < 2) text.append(2 - (text.size() - dot - 1), '0');
    return text;
}

// The current account is looked at last, so its paper flag wins over the list's. An account found
// in neither place is labelled as not paper.
std::string label_of(const std::string& account_id, const AppState& state) {
    bool paper = false;
    for (const Account& a : state.accounts)
        if (a.id == account_id) paper = a.is_paper();
    if (state.current_account && state.current_account->id == account_id) paper = state.current_account->is_paper();
    return account_label(account_id, paper);
}

// Gives an empty string when the session names no account; check_account refuses that with its own
// message, so the planners need no test of their own.
std::string current_account(const CheckContext& context) {
    return context.state.current_account_id().value_or(std::string());
}

// The working order with this id (its order id or its chain id) on the session's lists.
const Order* find_order(const AppState& state, const std::string& id) {
    // The pointer is into the state's list, or null when no order matches. The planners copy the
    // order before building a send function.
    for (const Order& o : state.orders)
        if (o.orderId == id || o.orderChainId == id) return &o;
    return nullptr;
}

// Why this order may not be changed or cancelled by us, or nothing.
std::optional<std::string> order_problem(const Order* order, const std::string& id, const std::string& account) {
    // The null test must stay first, as the lines below read the order. It also lets plan_modify
    // dereference the order once this has returned nothing.
    if (!order) return fmt::format("order: no working order {} on {}", id, account);
    if (!types::is_pending(*order)) return fmt::format("order: order {} is {}, no longer working", id, order->status.value_or("finished"));
    // An order that does not say whose it is counts as ours.
    if (order->foreign.value_or(false))
        return fmt::format("order: order {} was placed by another client; only that client can change it", id);
    return std::nullopt;
}

// The position in this symbol (or with this position code) on the session's lists.
const Position* find_position(const AppState& state, const std::string& symbol) {
    // Two passes, so a symbol match anywhere in the list wins over a position code match earlier
    // in it. The code is compared only for positions that carry no symbol.
    for (const Position& p : state.positions)
        if (p.symbol == symbol) return &p;
    for (const Position& p : state.positions)
        if (!p.symbol && p.positionKey && p.positionKey->positionCode == symbol) return &p;
    return nullptr;
}

// Names only the fields that change, in a fixed order: a new limit of 10.5 and a quantity of 50
// read "limit 10.50, quantity 50".
std::string changes_text(const orders::OrderChanges& c) {
    std::vector<std::string> parts;
    if (c.limit_price) parts.push_back("limit " + price_text(*c.limit_price));
    if (c.stop_price) parts.push_back("stop " + price_text(*c.stop_price));
    if (c.quantity) parts.push_back("quantity " + util::f64_plain_text(*c.quantity));
    return fmt::format("{}", fmt::join(parts, ", "));
}

// The order as it would stand after the changes, for the checks.
orders::OrderRequest as_changed(const Order& o, const orders::OrderChanges& c, const std::string& account) {
    // A changed field wins and the rest comes from the working order: an order for 100 at 10 with
    // a new limit of 10.5 is checked as 100 at 10.5. This request serves the checks only; the send
    // function passes the order and the changes themselves.
    orders::OrderRequest r;
    r.account_id = account;
    // The order's own instrument has priority; the first leg names the symbol only when the order
    // has none.
    const bool leg_symbol = !o.instrument && o.legs && !o.legs->empty() && o.legs->front().instrument;
    r.symbol = leg_symbol ? *o.legs->front().instrument : o.instrument.value_or("");
    r.side = orders::parse_side(o.side.value_or("")).value_or(orders::Side::Buy);
    r.type = orders::parse_order_type(o.type.value_or("")).value_or(orders::OrderType::Limit);
    const std::string tif = o.tif ? *o.tif : o.timeInForce.value_or("DAY");
    r.time_in_force = orders::parse_time_in_force(tif).value_or(orders::TimeInForce::Day);
    const bool has_legs = o.legs && !o.legs->empty();
    // Where the order has legs, quantity and limit price are read from the first leg and not from
    // the order's own fields. A missing quantity becomes 0 and is left for the checks to judge.
    r.quantity = c.quantity.value_or(has_legs ? o.legs->front().quantity.value_or(0) : o.quantity.value_or(0));
    r.limit_price = c.limit_price ? c.limit_price : (has_legs ? o.legs->front().price : o.limitPrice);
    r.stop_price = c.stop_price ? c.stop_price : o.stopPrice;
    return r;
}

// The guards' verdict on `request` into the plan, once every other check passed.
void guard(Plan& plan, const orders::OrderRequest& request, const CheckContext& context, const RequestOrigin& origin) {
    // An earlier refusal is kept, so the reason reported is that of the first check that failed.
    if (plan.refusal) return;
    const orders::Verdict verdict = judge_request(request, context, origin);
    if (verdict.kind == orders::VerdictKind::Refuse) plan.refusal = verdict.reason();
    if (verdict.kind == orders::VerdictKind::Ask) {
        plan.asks = verdict.reason();
        // The guard's reason is put in front of the question, so the planner must have written the
        // question before it calls this.
        plan.question = fmt::format("{}. {}", shown(*plan.asks), plan.question);
    }
}

}  // namespace

// Missing type, side, quantity or instrument shows as "?". A limit order without legs, for 100 at
// 10.5, reads like "LIMIT BUY 100 ABC @ 10.50 DAY".
std::string describe_order(const Order& o) {
    const bool has_legs = o.legs && !o.legs->empty();
    const std::optional<double> quantity = has_legs ? o.legs->front().quantity : o.quantity;
    const std::optional<double> price = has_legs ? o.legs->front().price : o.limitPrice;
    std::string text = fmt::format("{} {} {} {}", o.type.value_or("?"), o.side.value_or("?"),
                                   quantity ? util::f64_plain_text(*quantity) : std::string("?"),
                                   o.instrument.value_or("?"));
    // A plain stop order shows only its stop price, even if a price is also present.
    if (price && o.type != "STOP") text += " @ " + price_text(*price);
    if (o.stopPrice) text += " stop " + price_text(*o.stopPrice);
    if (const auto& tif = o.tif ? o.tif : o.timeInForce) text += " " + *tif;
    return shown(text);
}

Plan plan_place(orders::OrderRequest request, const CheckContext& context) {
    Plan plan;
    plan.command = request.side == orders::Side::Buy ? "buy" : "sell";
    plan.account_id = current_account(context);
    // The account is set before the checks, which read it from the request, and before the copy
    // that the send function captures. What is checked, shown and sent is therefore the same
    // request.
    request.account_id = plan.account_id;
    plan.refusal = check_request(request, context);
    plan.question = fmt::format("Place {} on {}?", shown(orders::describe(request)),
                                label_of(plan.account_id, context.state));
    guard(plan, request, context, {});
    plan.request = request;
    // Captured by value, as the plan is returned and this runs after the local request is gone.
    plan.send = [request](BrokerHandle& handle, CommandOutcome& outcome) {
        auto placed = handle.submit_order(request);
        if (!placed) {
            record_error(outcome, placed.error());
            return;
        }
        outcome.legs = std::move(placed->legs);
    };
    return plan;
}

Plan plan_modify(const std::string& order_id, const orders::OrderChanges& changes, const CheckContext& context) {
    Plan plan;
    plan.command = "modify";
    plan.account_id = current_account(context);
    const Order* order = find_order(context.state, order_id);
    plan.details = {{"order", order_id}, {"changes", changes_text(changes)}};
    // Inserted at index 1 so that the details read order, working, changes. An unknown order
    // simply has no "working" row.
    if (order) plan.details.insert(plan.details.begin() + 1, {"working", describe_order(*order)});
    plan.question = fmt::format("Modify order {} ({}) to {} on {}?", shown(order_id),
                                order ? describe_order(*order) : std::string("?"), changes_text(changes),
                                label_of(plan.account_id, context.state));
    plan.refusal = check_account(plan.account_id, context);
    // The order of these tests matters: as_changed dereferences the order, and only a plan that
    // passed order_problem is known to have one.
    if (!plan.refusal) plan.refusal = order_problem(order, order_id, plan.account_id);
    if (!plan.refusal && context.capabilities.modify == ModifyKind::None)
        plan.refusal = "order check: this broker does not offer changing a working order";
    if (!plan.refusal) plan.refusal = check_request(as_changed(*order, changes, plan.account_id), context);
    // The request is judged as a row action that names the order it modifies, so the guards can
    // tell it from a new order.
    if (!plan.refusal)
        guard(plan, as_changed(*order, changes, plan.account_id), context,
              {.on_rows = true, .is_close = false, .modifies = order_id});
    // A copy of the order, not the pointer, since events applied to the state later may change its
    // list. It is empty only when order_problem found no order, and then the plan is refused
    // unless an earlier check refused it already.
    std::optional<Order> target;
    if (order) target = *order;
    plan.send = [target, changes](BrokerHandle& handle, CommandOutcome& outcome) {
        auto changed = handle.modify_order(*target, changes);
        if (!changed) {
            record_error(outcome, changed.error());
            return;
        }
        outcome.legs.push_back(std::move(*changed));
    };
    return plan;
}

// Without an order id this plans the cancelling of all orders. Neither form runs the order check
// or the guards, since a cancel places nothing; only the account and, for a single order, its
// state can refuse it.
Plan plan_cancel(const std::optional<std::string>& order_id, const CheckContext& context) {
    Plan plan;
    plan.command = "cancel";
    plan.account_id = current_account(context);
    const std::string label = label_of(plan.account_id, context.state);
    plan.refusal = check_account(plan.account_id, context);
    if (!order_id) {
        // The count is for the prompt and the dry run only. What is cancelled is decided by
        // cancel_all on the account, and a count of 0 does not refuse the command.
        std::size_t ours = 0;
        for (const Order& o : context.state.orders)
            if (types::is_pending(o) && !o.foreign.value_or(false)) ++ours;
        // "of this client" only where the broker tells whose an order is.
        const bool owned = context.capabilities.tells_order_owner;
        plan.details = {{"orders", owned ? "all of this client's working orders" : "all working orders listed"},
                        {"listed", std::to_string(ours)}};
        plan.question = fmt::format("Cancel all working orders{} ({} listed) on {}?", owned ? " of this client" : "",
                                    ours, label);
        const std::string account = plan.account_id;
        plan.send = [account](BrokerHandle& handle, CommandOutcome& outcome) {
            auto cancelled = handle.cancel_all(account);
            if (!cancelled) {
                record_error(outcome, cancelled.error());
                return;
            }
            outcome.legs = std::move(*cancelled);
        };
        return plan;
    }
    const Order* order = find_order(context.state, *order_id);
    plan.details = {{"order", *order_id}};
    if (order) plan.details.push_back({"working", describe_order(*order)});
    plan.question = fmt::format("Cancel order {} ({}) on {}?", shown(*order_id),
                                order ? describe_order(*order) : std::string("?"), label);
    if (!plan.refusal) plan.refusal = order_problem(order, *order_id, plan.account_id);
    const std::string account = plan.account_id;
    // The cancel goes out under the chain id, else the order id, else the id as typed. For an
    // order with id 7 in chain 5, typing 7 cancels 5, while the result is recorded under 7.
    const std::string chain = order ? order->orderChainId.value_or(order->orderId.value_or(*order_id)) : *order_id;
    plan.send = [account, chain, id = *order_id](BrokerHandle& handle, CommandOutcome& outcome) {
        record_result(outcome, handle.cancel_order(account, chain), id);
    };
    return plan;
}

Plan plan_close(const std::string& symbol, std::optional<double> quantity, const CheckContext& context) {
    Plan plan;
    plan.command = "close";
    plan.account_id = current_account(context);
    const std::string label = label_of(plan.account_id, context.state);
    plan.refusal = check_account(plan.account_id, context);
    const Position* position = find_position(context.state, symbol);
    // The size without its sign: a short position of -30 is held as 30, so a typed quantity
    // compares the same way for long and short.
    const double held = position ? std::fabs(position->quantity.value_or(0)) : 0;
    // The finite test is needed on its own, since a NaN quantity is not equal to 0 and would pass
    // the test before it.
    if (!plan.refusal && (!position || held == 0 || !std::isfinite(held)))
        plan.refusal = fmt::format("position: no position in {} on {}", shown(symbol), plan.account_id);
    // Closing exactly what is held is allowed; with 30 held, 30 passes and 31 is refused.
    if (!plan.refusal && quantity && *quantity > held)
        plan.refusal = fmt::format("position: cannot close {} of {} {}", util::f64_plain_text(*quantity),
                                   util::f64_plain_text(held), shown(symbol));
    // The order that closes it, as the checks and the prompt see it.
    orders::OrderRequest request;
    // Built even when the plan is already refused, so that a dry run can still show the order. The
    // position may be null here, hence the tests on each line.
    request.account_id = plan.account_id;
    request.symbol = position && position->symbol ? *position->symbol : symbol;
    // Closing trades the other way: a position of -30 is bought back and a position of 30 is sold.
    request.side = position && position->quantity.value_or(0) < 0 ? orders::Side::Buy : orders::Side::Sell;
    request.type = orders::OrderType::Market;
    request.quantity = quantity.value_or(held);
    if (position && position->positionKey) request.instrument_id = position->positionKey->instrumentId;
    request.position_effect = "CLOSE";
    if (!plan.refusal) plan.refusal = check_request(request, context);
    plan.details = {{"position", fmt::format("{} {}", util::f64_plain_text(position ? position->quantity.value_or(0) : 0),
                                              shown(symbol))},
                    {"close", quantity ? util::f64_plain_text(*quantity) : std::string("all")}};
    plan.question = fmt::format("Close {} of {} {} ({}) on {}?", util::f64_plain_text(request.quantity),
                                util::f64_plain_text(held), shown(symbol), shown(orders::describe(request)), label);
    // Marked as a close on a listed position, so the guards do not judge it as a new order.
    guard(plan, request, context, {.on_rows = true, .is_close = true, .modifies = std::nullopt});
    plan.request = request;
    std::optional<Position> target;
    if (position) target = *position;
    // The position itself is handed over, not the request above. An absent quantity is passed on
    // as absent and not as the held size, leaving the whole-position close to the handle.
    plan.send = [target, quantity](BrokerHandle& handle, CommandOutcome& outcome) {
        record_result(outcome, handle.close_holding(*target, quantity), std::nullopt);
    };
    return plan;
}

std::string render_dry_run(const Plan& plan) {
    std::string text = fmt::format("{} on {} (dry run: nothing is sent)\n", plan.command, plan.account_id);
    // A close shows its order after the position details. The label here is padded by hand to the
    // same 12 columns and a space as the rows below, so a change of width must be made in both.
    if (plan.request && plan.command != "close") {
        const orders::OrderRequest& r = *plan.request;
        text += fmt::format("  request      {}\n", shown(orders::describe(r)));
    }
    for (const auto& [name, value] : plan.details) text += fmt::format("  {:<12} {}\n", name, value);
    if (plan.request && plan.command == "close")
        text += fmt::format("  {:<12} {}\n", "order", shown(orders::describe(*plan.request)));
    // The refusal decides this line alone. A guard that only asks still counts as passed and is
    // told on a line of its own.
    text += plan.refusal ? fmt::format("checks: refused: {}\n", shown(*plan.refusal)) : std::string("checks: passed\n");
    if (!plan.refusal && plan.asks) text += fmt::format("asks first: {}\n", shown(*plan.asks));
    return text;
}

std::string render_dry_run_json(const Plan& plan) {
    util::JsonWriter w(util::JsonWriter::Layout::Indented);
    w.begin_object();
    w.key("command").string(plan.command);
    w.key("dryRun").boolean(true);
    w.key("accountId").string(plan.account_id);
    w.key("request");
    // Modify and cancel plans carry no request, so the key is written with null and the document
    // keeps the same keys for every command.
    if (plan.request) {
        orders::write_request(w, *plan.request);
    } else {
        w.null();
    }
    w.key("details").begin_object();
    for (const auto& [name, value] : plan.details) w.key(name).string(value);
    w.end_object();
    w.key("checks").begin_object();
    w.key("passed").boolean(!plan.refusal);
    w.key("reason").opt_string(plan.refusal);
    // A refused command is never asked about, so the guard's question is left out whenever there
    // is a refusal.
    w.key("asks").opt_string(plan.refusal ? std::nullopt : plan.asks);
    w.end_object();
    w.end_object();
    std::string text = w.take();
    text += '\n';
    return text;
}

}  // namespace corvane::cli
