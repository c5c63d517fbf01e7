#pragma once
// The journal's copy of each order-changing request as JSON: every member the request has,
// so the record says exactly what was asked. Requests hold no credentials.

#include <optional>
#include <string>
#include <string_view>

#include "journal/records.h"
#include "orders/order_request.h"
#include "types.h"

namespace corvane::journal {

std::string request_json(const orders::OrderRequest& request);
// A bracket's exit leg: its role, side, price and the entry's client reference.
std::string leg_json(const orders::OrderRequest& entry, orders::LegRole role);
std::string modify_json(const Order& order, const orders::OrderChanges& changes);
std::string cancel_json(std::string_view account_id, std::string_view order_id);
std::string close_json(const Position& position, std::optional<double> quantity);
std::string cancel_all_json(std::string_view account_id);

// The entry's request in the one form above. Place entries of older versions were written with
// their own keys ("time_in_force", "price", ...): they are read into that form (account and
// reference from the entry); anything else is returned as stored.
std::string request_document(const Intent& intent);

}  // namespace corvane::journal
