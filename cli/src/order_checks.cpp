/*
 * Decides whether an order request may go out, from the session state and configuration held in a
 * CheckContext. The refusal checks run in a fixed order, account first and then the order against
 * the broker's capabilities, and give back a text or nothing. The guards are a separate step:
 * their input is gathered from the state into one GuardState, and their verdict can also ask
 * instead of refusing.
 */
#include "order_checks.h"

#include <algorithm>

#include <fmt/format.h>

#include "orders/order_check.h"

namespace corvane::cli {

namespace {

// Matches the exact spelling only. The pointer goes into the state's own list, so it is used at
// once and not kept.
const Instrument* listed_instrument(const AppState& state, const std::string& symbol) {
    for (const Instrument& i : state.instruments)
        if (i.symbol == symbol) return &i;
    return nullptr;
}

}  // namespace

orders::Verdict judge_request(const orders::OrderRequest& request, const CheckContext& context,
                              const RequestOrigin& origin) {
    const AppState& state = context.state;
    orders::GuardState g;
    g.freshness.connected = context.connected;
    g.freshness.link = state.link;
    g.on_rows = origin.on_rows;
    g.is_close = origin.is_close;
    g.modifies = origin.modifies;
    g.account = state.current_account;
    // A symbol with no listing leaves the instrument unset, and the guards judge the request
    // without one; a missing quote is treated the same way.
    if (const Instrument* i = listed_instrument(state, request.symbol)) g.instrument = *i;
    if (const auto q = state.quotes.find(request.symbol); q != state.quotes.end()) g.quote = q->second;
    for (const Position& p : state.positions)
        if (p.symbol == request.symbol) g.position = p;
    for (const Order& o : state.orders)
        if (o.instrument == request.symbol) g.working.push_back(o);
    return orders::judge(request, g, context.guards);
}

std::optional<std::string> check_account(const std::string& account_id, const CheckContext& context) {
    if (account_id.empty()) return "account: the session names no current account";
    const auto& accounts = context.state.accounts;
    const auto known = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const Account& a) { return a.id == account_id; });
    std::optional<Account> account;
    // The account list is asked first. The current account stands in only when the list lacks the
    // id, so a session whose list is empty can still pass.
    if (known != accounts.end()) account = *known;
    else if (context.state.current_account && context.state.current_account->id == account_id)
        account = context.state.current_account;
    if (!account) return fmt::format("account: {} is not one of the session's accounts", account_id);
    if (!account->is_paper() && !context.config.account.allow_live)
        return fmt::format("live account: {} is not a paper account and [account] allow_live is false",
                           account_id);
    return std::nullopt;
}

std::optional<std::string> check_request(const orders::OrderRequest& request, const CheckContext& context) {
    // The account comes first, so its refusal is the one reported when both checks would fail.
    if (auto problem = check_account(request.account_id, context)) return problem;
    // One check for every type, trails and attached legs included.
    if (auto checked = orders::check_order(request, context.capabilities); !checked)
        return "order check: " + checked.error().message();
    return std::nullopt;
}

}  // namespace corvane::cli
