/*
 * Gathers what became of an order command and turns it into one status, an exit code and a report.
 * The record_ functions add a leg for each answer, or set the failure text when leg_kind finds no
 * leg outcome for an error. Nothing stores the status: status_of works it out from the legs, the
 * failure and the fill figures, and both renderers call it, so text and JSON agree. Record
 * everything before rendering, as a later leg can change the status.
 */
#include "outcome.h"

#include <fmt/format.h>

#include "exit_status.h"
#include "json_reports.h"
#include "request_json.h"
#include "util/float_text.h"
#include "util/json_writer.h"
#include "util/safe_text.h"

namespace corvane::cli {

namespace {

using orders::OutcomeKind;

// How each error reads as an outcome. Our checks and the live-account guard refuse (the back
// ends' own argument checks answer Config errors); the broker rejects with its reason or with an
// HTTP error status ("HTTP 400 from ..."); anything that kept the request from the broker is a
// failure, an HTTP error without a status too (nothing listening, a name not resolved).
std::optional<OutcomeKind> leg_kind(const Error& error) {
    switch (error.kind()) {
        case ErrorKind::Config:
        case ErrorKind::LiveAccountGuard:
        case ErrorKind::Refused: return OutcomeKind::Refused;
        case ErrorKind::Http:
            // The message's prefix is all that tells an answer with an HTTP status from a failed
            // connection, so rewording those messages would turn rejections into failures.
            if (error.message().starts_with("HTTP ")) return OutcomeKind::Rejected;
            break;
        case ErrorKind::Rejected: return OutcomeKind::Rejected;
        case ErrorKind::OutcomeUnknown: return OutcomeKind::Unknown;
        case ErrorKind::Login:
        case ErrorKind::WebSocket:
        case ErrorKind::Json:
        case ErrorKind::Io:
        case ErrorKind::NotConnected:
        case ErrorKind::Broker: break;
    }
    // No leg outcome fits: record_error then stores the text as the command's failure and adds no
    // leg.
    return std::nullopt;
}

// Seriousness for worst_leg. The numbers are only compared with each other, so the order of the
// enum itself does not matter.
int rank(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::Accepted: return 0;
        case OutcomeKind::Refused: return 1;
        case OutcomeKind::Rejected: return 2;
        case OutcomeKind::Unknown: return 3;
    }
    // A value outside the enumerators counts as unknown, the most serious.
    return 3;
}

// The leg that says why the command did not simply succeed: the most serious one.
const orders::LegOutcome* worst_leg(const CommandOutcome& outcome) {
    const orders::LegOutcome* worst = nullptr;
    // The strict comparison keeps the first of equally serious legs: with two rejected legs, the
    // first one's reason is reported. Without legs the result stays null, which callers must
    // check.
    for (const auto& leg : outcome.legs)
        if (!worst || rank(leg.kind) > rank(worst->kind)) worst = &leg;
    return worst;
}

// A failure's text goes before any leg's reason. An empty reason counts as none.
std::optional<std::string> reason_of(const CommandOutcome& outcome) {
    if (outcome.failure) return outcome.failure;
    const orders::LegOutcome* worst = worst_leg(outcome);
    if (worst && !worst->reason.empty()) return worst->reason;
    return std::nullopt;
}

// The first leg that has an id, in the order recorded, which need not be the worst leg.
std::optional<std::string> main_order_id(const CommandOutcome& outcome) {
    for (const auto& leg : outcome.legs)
        if (leg.order_id) return leg.order_id;
    return std::nullopt;
}

}  // namespace

std::string_view command_status_text(CommandStatus status) {
    switch (status) {
        case CommandStatus::Accepted: return "accepted";
        case CommandStatus::Filled: return "filled";
        case CommandStatus::NotFilled: return "not-filled";
        case CommandStatus::Refused: return "refused";
        case CommandStatus::Rejected: return "rejected";
        case CommandStatus::Unknown: return "unknown";
        case CommandStatus::Failed: return "failed";
    }
    return "unknown";
}

int exit_status(CommandStatus status) {
    switch (status) {
        case CommandStatus::Accepted:
        case CommandStatus::Filled: return kExitOk;
        case CommandStatus::NotFilled: return kExitNotFilled;
        case CommandStatus::Refused: return kExitRefused;
        case CommandStatus::Rejected: return kExitRejected;
        case CommandStatus::Unknown: return kExitUnknown;
        case CommandStatus::Failed: return kExitFailure;
    }
    // A value outside the enumerators exits as unknown, not as success.
    return kExitUnknown;
}

CommandStatus status_of(const CommandOutcome& outcome) {
    // A failure after some legs went out leaves those legs' outcomes to tell.
    const orders::LegOutcome* worst = worst_leg(outcome);
    // Tested before the failure, since an order whose fate is unknown may be live and a plain
    // failure would hide that.
    if (worst && worst->kind == OutcomeKind::Unknown) return CommandStatus::Unknown;
    if (outcome.failure) return CommandStatus::Failed;
    if (worst) {
        if (worst->kind == OutcomeKind::Rejected) return CommandStatus::Rejected;
        if (worst->kind == OutcomeKind::Refused) return CommandStatus::Refused;
    }
    // Without a wait, fills are not looked at and acceptance is the best result. Refused, rejected
    // and unknown legs have all returned by now.
    if (!outcome.waited) return CommandStatus::Accepted;
    // A command without a request has wanted 0, and the test wanted > 0 keeps 0 >= 0 from passing
    // as filled. For a request of 100, 60 filled gives NotFilled and 100 gives Filled.
    const double wanted = outcome.request ? outcome.request->quantity : 0;
    return outcome.filled_quantity >= wanted && wanted > 0 ? CommandStatus::Filled : CommandStatus::NotFilled;
}

// leg_kind decides between a leg and a failure. A failure replaces an earlier one and leaves role
// unused, while legs add up.
void record_error(CommandOutcome& outcome, const Error& error, orders::LegRole role) {
    const auto kind = leg_kind(error);
    if (!kind) {
        outcome.failure = error.display();
        return;
    }
    orders::LegOutcome leg;
    leg.role = role;
    leg.kind = *kind;
    leg.reason = error.display();
    outcome.legs.push_back(std::move(leg));
}

void record_refusal(CommandOutcome& outcome, std::string reason) {
    orders::LegOutcome leg;
    leg.kind = OutcomeKind::Refused;
    leg.reason = std::move(reason);
    outcome.legs.push_back(std::move(leg));
}

// On success the text in the result is not used: the accepted leg carries the order id the caller
// passed in.
void record_result(CommandOutcome& outcome, const Result<std::string>& result,
                   std::optional<std::string> order_id) {
    if (!result) {
        record_error(outcome, result.error());
        if (!outcome.legs.empty()) outcome.legs.back().order_id = std::move(order_id);
        return;
    }
    orders::LegOutcome leg;
    leg.kind = OutcomeKind::Accepted;
    leg.order_id = std::move(order_id);
    outcome.legs.push_back(std::move(leg));
}

std::string shown(std::string_view text) { return util::terminal_safe(text); }

std::string render_outcome(const CommandOutcome& outcome) {
    const CommandStatus status = status_of(outcome);
    std::string text(command_status_text(status));
    // With several legs the first line names no order, because each leg's own line below does. A
    // single accepted leg with id 7 reads "accepted order 7".
    if (const auto id = main_order_id(outcome); id && outcome.legs.size() == 1) text += " order " + shown(*id);
    const bool done = status == CommandStatus::Accepted || status == CommandStatus::Filled;
    // A reason on an accepted or filled outcome is left out of this line. A rejected leg with id 7
    // and reason "no margin" gives "rejected order 7: no margin".
    if (const auto reason = reason_of(outcome); reason && !done) text += ": " + shown(*reason);
    text += '\n';
    if (outcome.legs.size() > 1) {
        for (const auto& leg : outcome.legs) {
            text += fmt::format("  {:<12} {:<10} {}", orders::leg_role_text(leg.role),
                                orders::outcome_kind_text(leg.kind),
                                leg.order_id ? "order " + shown(*leg.order_id) : std::string("no order id"));
            if (!leg.reason.empty()) text += ": " + shown(leg.reason);
            text += '\n';
        }
    }
    for (const Fill& f : outcome.fills)
        text += fmt::format("  filled {} {} @ {}\n", util::f64_plain_text(f.quantity), shown(f.symbol),
                            util::f64_plain_text(f.price));
    return text;
}

// Texts go to the writer as they are, without shown(), which is meant for terminals. Unlike the
// text report, a reason appears here whatever the status.
std::string render_outcome_json(const CommandOutcome& outcome) {
    util::JsonWriter w(util::JsonWriter::Layout::Indented);
    w.begin_object();
    w.key("command").string(outcome.command);
    w.key("accountId").opt_string(outcome.account_id);
    w.key("status").string(command_status_text(status_of(outcome)));
    w.key("orderId").opt_string(main_order_id(outcome));
    w.key("reason").opt_string(reason_of(outcome));
    w.key("request");
    if (outcome.request) {
        orders::write_request(w, *outcome.request);
    } else {
        w.null();
    }
    w.key("legs").begin_array();
    for (const auto& leg : outcome.legs) write_leg(w, leg);
    w.end_array();
    w.key("filledQuantity").number(outcome.filled_quantity);
    w.key("fills").begin_array();
    for (const Fill& f : outcome.fills) write_fill(w, f);
    w.end_array();
    w.end_object();
    std::string text = w.take();
    text += '\n';
    return text;
}

}  // namespace corvane::cli
