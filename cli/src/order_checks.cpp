#include "order_checks.h"

#include <algorithm>

#include <fmt/format.h>

#include "orders/order_check.h"

namespace corvane::cli {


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
    // One check for every type, trails and attached legs included.
    if (auto checked = orders::check_order(request, context.capabilities); !checked)
        return "order check: " + checked.error().message();
    return std::nullopt;
}

}  // namespace corvane::cli
