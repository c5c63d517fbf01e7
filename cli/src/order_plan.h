#pragma once
// One order command made concrete against the session it will go out on: the request, what
// --dry-run shows, the question the prompt asks, the checks' verdict and the call that sends it.
// Built from the connect-time state alone, so each plan is a plain function of it.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broker.h"
#include "order_checks.h"
#include "outcome.h"

namespace corvane::cli {

struct Plan {
    std::string command;  // "buy", "sell", "modify", "cancel", "close"
    std::string account_id;
    // buy and sell send it; close shows the order that closes the position.
    std::optional<orders::OrderRequest> request;
    // What --dry-run prints besides the request: the order changed, cancelled or closed.
    std::vector<std::pair<std::string, std::string>> details;
    std::string question;                // the prompt, without " [y/N]"
    std::optional<std::string> refusal;  // the checks' verdict: why it may not go out
    // A guard's question ("working orders: SELL 100 AAPL is already working"): put before the
    // prompt's; --yes answers it too.
    std::optional<std::string> asks;
    std::function<void(BrokerHandle&, CommandOutcome&)> send;
};

// `request` without its account: the session's current account is filled in.
Plan plan_place(orders::OrderRequest request, const CheckContext& context);
Plan plan_modify(const std::string& order_id, const orders::OrderChanges& changes, const CheckContext& context);
// `order_id` absent: every working order this client placed on the account.
Plan plan_cancel(const std::optional<std::string>& order_id, const CheckContext& context);
Plan plan_close(const std::string& symbol, std::optional<double> quantity, const CheckContext& context);

// --dry-run's report: the request or details, then "checks: passed" or "checks: refused: ...".
std::string render_dry_run(const Plan& plan);
// {"command", "dryRun": true, "accountId", "request", "details", "checks": {"passed", "reason"}}.
std::string render_dry_run_json(const Plan& plan);

// "LIMIT BUY 10 AAPL @ 190.00 DAY": a working order as describe() words a request.
std::string describe_order(const Order& order);

}  // namespace corvane::cli
