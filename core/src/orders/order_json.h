#pragma once
// The one JSON form of an order request and of the changes to a working order, written by the
// journal's records and by the command line's documents alike.

#include "orders/order_request.h"
#include "util/json_writer.h"

namespace corvane::orders {

// Every member of the request, absent ones (and an empty client reference) as null.
void write_request(util::JsonWriter& w, const OrderRequest& request);
void write_changes(util::JsonWriter& w, const OrderChanges& changes);

}  // namespace corvane::orders
