#include "order_checks.h"

#include <algorithm>

#include <fmt/format.h>

#include "orders/order_check.h"

namespace corvane::cli {

namespace {

// The order check's arguments for a request: `price` is a STOP order's stop price and the
// others' limit price.
orders::OrderArgs args_for(const orders::OrderRequest& r) {
    const bool stop_only = r.type == orders::OrderType::Stop;
    orders::OrderArgs args;
    args.symbol = r.symbol;
    args.side = orders::side_text(r.side);
    args.quantity = r.quantity;
    args.order_type = orders::order_type_text(r.type);
    args.price = stop_only ? r.stop_price : r.limit_price;
    args.time_in_force = orders::time_in_force_text(r.time_in_force);
    args.stop_price = stop_only ? std::nullopt : r.stop_price;
    if (r.position_effect) args.position_effect = *r.position_effect;
    if (r.instrument_id) args.instrument_id = *r.instrument_id;
    return args;
}

bool is_trailing(orders::OrderType type) {
    return type == orders::OrderType::TrailingStop || type == orders::OrderType::TrailingStopLimit;
}

}  // namespace

std::optional<std::string> check_account(const std::string& account_id, const CheckContext& context) {
    if (account_id.empty()) return "account: the session names no current account";
    const auto& accounts = context.state.accounts;
    const auto known = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const Account& a) { return a.id == account_id; });
    std::optional<Account> account;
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
    if (auto problem = check_account(request.account_id, context)) return problem;
    // The trailing types carry their trail instead of the prices the order check knows.
    if (is_trailing(request.type)) {
        const auto& types = context.capabilities.order_types;
        const std::string_view type = orders::order_type_text(request.type);
        if (std::find(types.begin(), types.end(), type) == types.end())
            return fmt::format("order check: Unsupported order type: {}", type);
    }
    orders::OrderArgs args = args_for(request);
    if (is_trailing(request.type)) {
        args.order_type = "MARKET";  // only the remaining fields are the order check's
        args.price = std::nullopt;
        args.stop_price = std::nullopt;
        auto caps = context.capabilities;
        caps.order_types.push_back("MARKET");
        if (auto checked = orders::check_order(args, caps); !checked)
            return "order check: " + checked.error().message();
    } else if (auto checked = orders::check_order(args, context.capabilities); !checked) {
        return "order check: " + checked.error().message();
    }
    if (!request.attached.empty() && !context.capabilities.brackets)
        return "order check: this broker takes no attached take-profit or stop-loss orders";
    return std::nullopt;
}

}  // namespace corvane::cli
