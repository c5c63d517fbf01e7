#pragma once
// What an order command did, as one value: the outcome of each order it touched, or the failure
// that kept it from reaching the broker, and the fills seen within --wait. Rendered as the
// text a person reads or the one JSON document a script reads, and mapped to the exit status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "orders/order_request.h"
#include "types.h"

namespace corvane::cli {

// The command's result as a whole, most serious first among the legs.
enum class CommandStatus { Accepted, Filled, NotFilled, Refused, Rejected, Unknown, Failed };

// "accepted", "filled", "not-filled", "refused", "rejected", "unknown", "failed".
std::string_view command_status_text(CommandStatus status);
int exit_status(CommandStatus status);

struct CommandOutcome {
    std::string command;  // "buy", "sell", "modify", "cancel", "close"
    std::optional<std::string> account_id;
    std::optional<orders::OrderRequest> request;  // buy, sell
    std::vector<orders::LegOutcome> legs;         // one per order touched
    std::optional<std::string> failure;           // why nothing reached the broker (connection)
    bool waited = false;                          // --wait was given
    double filled_quantity = 0;                   // of the entry, within --wait
    std::vector<Fill> fills;
};

// An unknown leg outranks a rejected one, which outranks a refused one; no legs and no failure
// (cancel --all with nothing to cancel) is accepted.
CommandStatus status_of(const CommandOutcome& outcome);

// The outcome an error stands for: a refusal or the broker's rejection as one leg, an unknown
// outcome as one unknown leg, a connection problem as a failure.
void record_error(CommandOutcome& outcome, const Error& error, orders::LegRole role = orders::LegRole::Entry);

// A refusal of our own (a check, a declined prompt) as one refused leg: nothing was sent.
void record_refusal(CommandOutcome& outcome, std::string reason);

// A single leg from a call that answers with a text: accepted, or the error as above.
void record_result(CommandOutcome& outcome, const Result<std::string>& result,
                   std::optional<std::string> order_id);

// "accepted: order 7", one line per leg for several, then the fills.
std::string render_outcome(const CommandOutcome& outcome);
// {"command", "accountId", "status", "orderId", "reason", "request", "legs", "filledQuantity",
//  "fills"}, two-space indented, with a line end.
std::string render_outcome_json(const CommandOutcome& outcome);

// Text from a broker or a user, with control characters escaped, for a person's terminal.
std::string shown(std::string_view text);

}  // namespace corvane::cli
