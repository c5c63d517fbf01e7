#pragma once
// Typed order requests as TWS orders, and back: the fields each order type carries, a change
// applied to a request, and the request a listed order stands for (to change an order this
// session did not send).

#include <optional>

#include "orders/order_request.h"
#include "tws/records.h"
#include "types.h"

namespace corvane::ibkr {

// "MKT", "LMT", "STP", "STP LMT", "TRAIL", "TRAIL LIMIT".
std::string_view tws_order_type(orders::OrderType type);

// The TWS order for a request that passed orders::check_order: action, quantity, type, the
// prices the type takes, time in force (with its GTD date), outside RTH, order reference and
// account. Parent, OCA group and transmit are left to the sender.
tws::Order tws_order(const orders::OrderRequest& request);

// The contract of a US stock request; an IBKR contract id as instrument id pins the listing.
tws::Contract tws_contract(const orders::OrderRequest& request);

// The request with the changes applied (absent changes keep the request's values).
orders::OrderRequest apply_changes(orders::OrderRequest request, const orders::OrderChanges& changes);

// The request a listed IBKR order stands for; nothing when the order lacks a side, type,
// quantity or symbol this back end reads.
std::optional<orders::OrderRequest> request_of(const Order& order);

}  // namespace corvane::ibkr
