#pragma once
// The order ticket (b / s): named fields as typed, the choices the back end can send, and the
// check of the fields before anything is sent. The fields a ticket shows follow its order type:
// MARKET has no price, LIMIT a limit price, STOP a stop price, STOP_LIMIT both, TRAIL a trailing
// amount or percent, TRAIL_LIMIT a trail and a limit offset; a back end that takes brackets adds
// an attached take-profit and stop-loss.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.h"
#include "orders/order_request.h"

namespace corvane::tui {

enum class TicketField {
    Side,
    Symbol,
    Quantity,
    Type,
    LimitPrice,
    StopPrice,
    TrailAmount,
    TrailPercent,
    TimeInForce,
    TakeProfit,
    StopLoss,
};

// "Limit price" (for TRAIL_LIMIT "Limit offset"), "Stop price", ...
std::string_view field_label(TicketField field, std::string_view order_type = "LIMIT");
// Side, type and time in force step through choices; the others are typed.
bool is_choice(TicketField field);

struct Ticket {
    std::string side;  // "BUY" or "SELL"
    std::string symbol;
    std::string quantity;
    std::string order_type = "LIMIT";
    std::string limit_price;
    std::string stop_price;
    std::string trail_amount;
    std::string trail_percent;
    std::string time_in_force = "DAY";
    std::string take_profit;  // the attached take-profit's limit price, or empty
    std::string stop_loss;    // the attached stop-loss's stop price, or empty
};

// The order types and times in force a back end offers, in the ticket's words.
std::vector<std::string> offered_types(const BrokerCapabilities& capabilities);
std::vector<std::string> offered_times(const BrokerCapabilities& capabilities);

// A ticket being filled in: the fields, the one being edited, and what the back end offers.
class TicketForm {
public:
    TicketForm(std::string side, BrokerCapabilities capabilities);

    Ticket ticket;
    std::string error;  // the last check's complaint, shown until the next edit
    // A modify ticket: the working order it changes (only quantity, prices and time in force
    // are shown).
    std::optional<Order> modifies;

    // The fields this order type takes, in the order shown.
    std::vector<TicketField> fields() const;
    TicketField field() const { return field_; }
    void focus(TicketField field) { field_ = field; }
    // To the next (or previous, step -1) shown field.
    void next_field(int step);
    // On a choice field: the next choice. Changing the type to MARKET clears the prices.
    void cycle(int step);
    // The text being edited, or null on a choice field.
    std::string* text();
    // The value shown for `field`.
    const std::string& value(TicketField field) const;
    const BrokerCapabilities& capabilities() const { return capabilities_; }

private:
    BrokerCapabilities capabilities_;
    TicketField field_ = TicketField::Symbol;
};

// The order the ticket describes, or the first thing wrong with it, in words for the trader.
// Only the order types and times in force `capabilities` lists are accepted.
// The request names no account yet: the caller adds the one it is judged on.
std::expected<orders::OrderRequest, std::string> validate_ticket(const Ticket& ticket,
                                                                 const BrokerCapabilities& capabilities);

// The modify ticket of a working order: its quantity (unsigned), type, the prices and trail its
// type takes and time in force as they stand, so that what is not edited stays as it is.
TicketForm modify_form(const Order& order, BrokerCapabilities capabilities);

// What a checked modify ticket changes on `order`: every price, trail, quantity and time in force
// that differs from the order's (empty when nothing does).
orders::OrderChanges modify_changes(const Order& order, const orders::OrderRequest& edited);

// A whole decimal number (blanks around it allowed), or nothing.
std::optional<double> parse_number(std::string_view text);

}  // namespace corvane::tui
