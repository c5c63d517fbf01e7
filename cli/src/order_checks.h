#pragma once
// The checks an order command runs on its request before it asks or sends: the verdict
// --dry-run prints, and the refusal (exit status 3) when one fails. Each refusal names its check.

#include <optional>
#include <string>

#include "broker.h"
#include "config.h"
#include "orders/guards.h"
#include "orders/order_request.h"
#include "state.h"

namespace corvane::cli {

// What a request is judged on: the session's state and back end, and the configuration.
struct CheckContext {
    const AppState& state;
    BrokerCapabilities capabilities;
    const Config& config;
    orders::GuardSettings guards;  // the configuration's [guards]
    bool connected = true;         // BrokerHandle::connected()
};

// How the request came about, which decides the guards it meets.
struct RequestOrigin {
    bool on_rows = false;                 // it acts on a listed position or order (close, modify)
    bool is_close = false;                // it closes the position
    std::optional<std::string> modifies;  // the order a modify changes
};

// The core's order guards on the request (orders/guards.h), judged on the connect-time state
// as the terminal judges its own: Refuse and Ask name the guard ("quantity: ...").
orders::Verdict judge_request(const orders::OrderRequest& request, const CheckContext& context,
                              const RequestOrigin& origin);

// Why `request` may not go out, or nothing.
std::optional<std::string> check_request(const orders::OrderRequest& request, const CheckContext& context);

// Why an order on `account_id` may not go out whatever it is (no such account, a live account
// without [account] allow_live), or nothing.
std::optional<std::string> check_account(const std::string& account_id, const CheckContext& context);

}  // namespace corvane::cli
