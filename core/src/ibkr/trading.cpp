// IbkrHandle: placing, cancelling and closing orders.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "ibkr/failure.h"
#include "ibkr/handle.h"
#include "ibkr/order_table.h"
#include "ibkr/snapshots.h"
#include "orders/order_check.h"
#include "util/float_text.h"

namespace corvane::ibkr {

namespace {

// A 32-bit signed decimal: optional "+" or "-", at least one digit, nothing else.
std::optional<std::int32_t> parse_order_id(std::string_view text) {
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    // Unsigned parsing takes no sign, so a second one fails here.
    std::uint32_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    const std::int64_t value = negative ? -std::int64_t{magnitude} : std::int64_t{magnitude};
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The TWS order for arguments that passed orders::check_order against capabilities() (closes
// pass fixed ones): side BUY or SELL, MARKET or LIMIT (with its price), DAY, GTC or IOC, each
// sent as given.
tws::Order order_for(std::string_view side, double quantity, std::string_view order_type,
                     std::optional<double> price, std::string_view time_in_force) {
    tws::Order order;
    order.action = std::string(side);
    order.total_quantity = quantity;
    order.order_type = order_type == "LIMIT" ? "LMT" : "MKT";
    if (order_type == "LIMIT") order.lmt_price = price;
    order.tif = std::string(time_in_force);
    return order;
}

// The order as this client sends it, for the order stream to list before TWS describes it.
tws::OpenOrder as_placed(int order_id, int client_id, const tws::Contract& contract,
                         const tws::Order& order) {
    tws::OpenOrder placed;
    placed.order_id = order_id;
    placed.contract = contract;
    placed.order = order;
    placed.order.client_id = client_id;
    placed.state.status = "PendingSubmit";
    return placed;
}

bool is_cancel_confirmation(const tws::OrderStatus& status) {
    return status.status == "Cancelled" || status.status == "ApiCancelled";
}

// An error TWS ties to the order refuses the cancel (135/10147 not found, 161/10148 not
// cancellable, ...), except 202 ("Order Canceled"), which confirms it, and the warnings and
// notices of ErrorMessage::is_notice (2100-2199, 399, 404, 10349, ...), which say nothing
// about it.
bool is_cancel_refusal(const tws::ErrorMessage& e) { return e.code != 202 && !e.is_notice(); }

}  // namespace

Result<std::string> IbkrHandle::place_order(std::string_view symbol, std::string_view side,
                                            double quantity, std::string_view order_type,
                                            std::optional<double> price,
                                            std::string_view time_in_force,
                                            std::optional<std::string_view>,
                                            std::optional<std::string_view>,
                                            std::optional<double> stop_price) {
    const auto checked = orders::check_order({.symbol = symbol,
                                              .side = side,
                                              .quantity = quantity,
                                              .order_type = order_type,
                                              .price = price,
                                              .time_in_force = time_in_force,
                                              .stop_price = stop_price},
                                             capabilities());
    if (!checked) return std::unexpected(checked.error());
    return place(tws::Contract::us_stock(std::string(symbol)), side, quantity, order_type, price,
                 time_in_force);
}

BrokerCapabilities IbkrHandle::capabilities() const {
    return {.order_types = {"MARKET", "LIMIT"},
            .time_in_force = {"DAY", "GTC", "IOC"},
            .streams_quotes = true,
            .lists_on_request = true};
}

Result<std::string> IbkrHandle::close_holding(const Position& position,
                                              std::optional<double> quantity) {
    if (!position.symbol) return std::unexpected(Error::refused("The position has no symbol"));
    return close_symbol_position(*position.symbol, quantity);
}

Result<std::string> IbkrHandle::place(const tws::Contract& contract, std::string_view side,
                                      double quantity, std::string_view order_type,
                                      std::optional<double> price, std::string_view time_in_force) {
    tws::Order order = order_for(side, quantity, order_type, price, time_in_force);
    order.account = account();
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    const int client_id = (*client)->client_id();
    int taken = -1;
    const auto order_id = (*client)->place_new_order(contract, order, [&](int id) {
        taken = id;
        placed_.add(as_placed(id, client_id, contract, order));
    });
    if (!order_id) {
        if (taken >= 0) placed_.forget(taken);
        return std::unexpected(
            failure(fmt::format("Failed to place order: {}", order_id.error().message())));
    }
    return fmt::format("Order {} submitted", *order_id);
}

Result<std::string> IbkrHandle::cancel_order(std::string_view, std::string_view order_chain_id) {
    if (is_foreign_order_id(order_chain_id))
        return std::unexpected(Error::refused(fmt::format(
            "Failed to cancel order {}: it was placed by another client or in TWS itself, and "
            "only the client that placed an order can cancel it",
            order_chain_id)));
    const auto order_id = parse_order_id(order_chain_id);
    if (!order_id) return std::unexpected(Error::refused(fmt::format("Invalid order ID: {}", order_chain_id)));
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto replies = (*client)->cancel_order(*order_id, "");
    // Released once the cancel is sent: a disconnect() while we wait must be able to close the
    // connection, which ends the replies of a cancel that TWS never confirms.
    client->reset();
    if (!replies)
        return std::unexpected(
            failure(fmt::format("Failed to cancel order: {}", replies.error().message())));
    const auto refused = [&](const tws::ErrorMessage& e) {
        return std::unexpected(failure(fmt::format("Failed to cancel order: {}", e.display())));
    };
    bool confirmed = false;
    while (!confirmed) {
        auto reply = replies->next();
        if (!reply) break;
        if (auto* status = std::get_if<tws::OrderStatus>(&*reply)) {
            confirmed = is_cancel_confirmation(*status);
            // Filled or Inactive: the order ended some other way before the cancel took.
            if (!confirmed && status->is_terminal())
                return std::unexpected(failure(fmt::format(
                    "Failed to cancel order: order {} is already {}", *order_id, status->status)));
        } else {
            const auto& notice = std::get<tws::ErrorMessage>(*reply);
            if (is_cancel_refusal(notice)) return refused(notice);
            confirmed = notice.code == 202;
        }
    }
    // Replies that ended without a confirmation leave the cancel sent but unanswered.
    if (!confirmed && replies->end_reason() == tws::EndReason::Disconnected)
        return std::unexpected(Error::outcome_unknown(fmt::format(
            "cancel of order {} not confirmed: connection lost ({})", *order_id,
            replies->status().error().message())));
    if (!confirmed)
        return std::unexpected(Error::outcome_unknown(
            fmt::format("cancel of order {} not confirmed: TWS's replies ended without a confirmation", *order_id)));
    return fmt::format("Order {} cancelled", *order_id);
}

Result<std::string> IbkrHandle::close_symbol_position(std::string_view symbol,
                                                      std::optional<double> quantity) {
    if (quantity && !(std::isfinite(*quantity) && *quantity > 0))
        return std::unexpected(Error::refused(fmt::format(
            "Invalid quantity to close: {} (must be greater than 0)", util::f64_debug_text(*quantity))));
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    const std::string account_code = account();
    auto rows = request_positions(std::move(*client), account_code, snapshot_idle_limit_);
    if (!rows)
        return std::unexpected(
            failure(fmt::format("Failed to close position: {}", rows.error().message())));
    // Only stock positions are closed.
    const auto row = std::find_if(rows->begin(), rows->end(), [&](const tws::PositionRow& r) {
        return r.contract.symbol == symbol && r.contract.sec_type == "STK";
    });
    if (row == rows->end())
        return std::unexpected(
            Error::refused(fmt::format("No position in {} for account {}", symbol, account_code)));
    const double held = std::fabs(row->position);
    if (quantity && *quantity > held)
        return std::unexpected(Error::refused(fmt::format(
            "Invalid quantity to close: {} (the position in {} is {})",
            util::f64_debug_text(*quantity), symbol, util::f64_debug_text(held))));
    // The held contract itself: a symbol alone in USD could name another listing (a European
    // share and its US line share a symbol).
    tws::Contract contract = tws::Contract::us_stock(std::string(symbol));
    contract.con_id = row->contract.con_id;
    if (!row->contract.currency.empty()) contract.currency = row->contract.currency;
    return place(contract, row->position > 0 ? "SELL" : "BUY", quantity.value_or(held), "MARKET",
                 std::nullopt, "DAY");
}

Result<std::string> IbkrHandle::close_position(std::string_view, std::string_view symbol) {
    return std::unexpected(failure(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

}  // namespace corvane::ibkr
