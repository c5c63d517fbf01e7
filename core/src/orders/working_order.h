#pragma once
// A listed working order read back as the typed request it stands for, and a change applied to
// a request: for the checks and guards of a modify, and for a back end that resends an order it
// did not send in this session. One reading for every front end and back end.

#include <optional>
#include <string>

#include "orders/order_request.h"
#include "types.h"

namespace corvane::orders {

// The request the order's row stands for, on `account_id`: its symbol (else its first leg's),
// side, type, time in force (DAY when the row names none), unsigned quantity (DXtrade signs a
// sell's) and the finite prices its type takes. Nothing when the side, type, time in force,
// symbol or quantity is missing or no word of ours: the terms are not known, and guessing one
// would check, or send, another order. The client reference is left empty.
std::optional<OrderRequest> request_of(const Order& order, std::string account_id);

// `request` with the changes applied (absent changes keep the request's values); a trail
// changes as a whole: an amount replaces a percent and the other way round.
OrderRequest apply_changes(OrderRequest request, const OrderChanges& changes);

}  // namespace corvane::orders
