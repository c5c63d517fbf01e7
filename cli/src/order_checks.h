#pragma once
// The checks an order command runs on its request before it asks or sends: the verdict
// --dry-run prints, and the refusal (exit status 3) when one fails. Each refusal names its check.

#include <optional>
#include <string>

#include "broker.h"
#include "config.h"
#include "orders/order_request.h"
#include "state.h"

namespace corvane::cli {

// What a request is judged on: the session's state and back end, and the configuration.
struct CheckContext {
    const AppState& state;
    BrokerCapabilities capabilities;
    const Config& config;
};

// Why `request` may not go out, or nothing.
std::optional<std::string> check_request(const orders::OrderRequest& request, const CheckContext& context);

// Why an order on `account_id` may not go out whatever it is (no such account, a live account
// without [account] allow_live), or nothing.
std::optional<std::string> check_account(const std::string& account_id, const CheckContext& context);

}  // namespace corvane::cli
