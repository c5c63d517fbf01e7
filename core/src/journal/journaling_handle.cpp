/*
 * Wraps a broker handle so that calls which place, change, cancel or close orders leave a record
 * around the send. Each such call builds its intents, hands them to the recorder's before(), and
 * forwards to the inner handle only if that succeeded; the reply or error then goes to after()
 * under the entry ids that before() returned. Text-answering cancels and closes share one helper,
 * while submits, modifies and cancel-all do the same steps themselves because their replies are
 * structured per leg. Lookups and session calls pass straight through with no record. The last
 * function puts the wrapper into a session in place of its handle.
 */
#include "journal/journaling_handle.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "journal/request_json.h"
#include "orders/place_args.h"
#include "util/float_text.h"
#include "util/json_writer.h"

namespace corvane::journal {

namespace {

// The clock used when the constructor is given none. It is wall time since the epoch, so stamps
// can be compared across runs, but they may step back if the system clock is set.
std::int64_t system_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Derives a bracket leg's reference from its entry's: "abc" gives "abc-tp" for the take profit and
// "abc-sl" for any other role. Calling it for the entry itself would therefore yield a stop-loss
// reference.
std::string leg_ref(const std::string& entry_ref, orders::LegRole role) {
    return entry_ref + (role == orders::LegRole::TakeProfit ? "-tp" : "-sl");
}

// Refused and Rejected end an entry whatever the call was. Unknown must not, as the order may
// exist, and Accepted depends on the kind of call, so the callers decide that.
bool ends_it(orders::OutcomeKind kind) {
    return kind == orders::OutcomeKind::Refused || kind == orders::OutcomeKind::Rejected;
}

// `accepted_is_final`: an accepted change of a working order (modify, cancel, close) is done; an
// accepted new order goes on working.
OutcomeRecord outcome_of_leg(const orders::LegOutcome& leg, std::int64_t time_ms, bool accepted_is_final) {
    // An accepted leg gives final = false when it comes from submit_order and final = true from
    // modify_order or cancel_all. An Unknown leg stays open in both cases.
    return OutcomeRecord{.kind = leg.kind, .order_id = leg.order_id, .reason = leg.reason,
                         .time_ms = time_ms, .source = OutcomeSource::Reply,
                         .final = ends_it(leg.kind) || (accepted_is_final && leg.kind == orders::OutcomeKind::Accepted)};
}

}  // namespace

// Turns a failed call into the outcome to record. The starting value is Refused, so an error kind
// not named in the switch closes the entry as final; a new kind that can arise after a request has
// left must be added to the Unknown cases, or a possibly live order would be recorded as ended.
OutcomeRecord outcome_of_error(const Error& error, std::int64_t time_ms) {
    orders::OutcomeKind kind = orders::OutcomeKind::Refused;
    switch (error.kind()) {
        case ErrorKind::OutcomeUnknown: kind = orders::OutcomeKind::Unknown; break;
        // An HTTP error is the site's refusal, or a request that never went out: the back end
        // turns a request that may have reached the site into OutcomeUnknown.
        case ErrorKind::Http:
        case ErrorKind::Rejected: kind = orders::OutcomeKind::Rejected; break;
        // A broken reply may have reached the broker.
        case ErrorKind::WebSocket:
        case ErrorKind::Json:
        case ErrorKind::Io:
        case ErrorKind::Broker: kind = orders::OutcomeKind::Unknown; break;
        default: break;
    }
    return OutcomeRecord{.kind = kind, .order_id = std::nullopt, .reason = error.display(),
                         .time_ms = time_ms, .source = OutcomeSource::Reply, .final = ends_it(kind)};
}

// An empty clock falls back to system_ms; tests or callers may pass their own. Both pointers are
// used later without a check, so neither may be null.
JournalingHandle::JournalingHandle(std::shared_ptr<BrokerHandle> inner, std::shared_ptr<Recorder> recorder,
                                   Clock clock)
    : inner_(std::move(inner)), recorder_(std::move(recorder)), clock_(clock ? std::move(clock) : system_ms) {}

// Fills the fields common to all intents, with a fresh reference and the current time.
// target_order_id and parent_id keep their defaults; callers set them, and may replace the
// reference or the time, before the intent goes to the recorder.
Intent JournalingHandle::intent(EntryKind kind, std::string account, std::string symbol, std::string summary,
                                std::string json) const {
    Intent in;
    in.kind = kind;
    in.time_ms = clock_();
    in.client_ref = orders::make_client_ref();
    in.account_id = std::move(account);
    in.broker = inner_->broker_name();
    in.symbol = std::move(symbol);
    in.summary = std::move(summary);
    in.request_json = std::move(json);
    return in;
}

// Runs one text-answering call between its two records. `send` is called at most once and before
// this returns, which is why the callers' lambdas can capture their arguments by reference.
Result<std::string> JournalingHandle::journaled(Intent in, const std::function<Result<std::string>()>& send) {
    // A close places an order: it goes on until it fills.
    const bool accepted_is_final = in.kind != EntryKind::Place && in.kind != EntryKind::Close;
    auto ids = recorder_->before({in});
    // Without a recorded intent nothing is sent, so an order cannot reach the broker with no trace
    // in the journal.
    if (!ids) return std::unexpected(ids.error());
    auto answer = send();
    // Read after the reply, so the outcome's time is when the answer came, not when the request
    // left.
    const std::int64_t now = clock_();
    // These calls answer with a message ("Order 42 submitted"), not an id: it is kept as told.
    if (answer)
        recorder_->after(ids->front(), OutcomeRecord{.kind = orders::OutcomeKind::Accepted, .order_id = std::nullopt,
                                                     .reason = *answer, .time_ms = now,
                                                     .source = OutcomeSource::Reply, .final = accepted_is_final});
    else
        recorder_->after(ids->front(), outcome_of_error(answer.error(), now));
    return answer;
}

Result<std::string> JournalingHandle::place_order(std::string_view symbol, std::string_view side, double quantity,
                                                  std::string_view order_type, std::optional<double> price,
                                                  std::string_view time_in_force,
                                                  std::optional<std::string_view> position_effect,
                                                  std::optional<std::string_view> instrument_id,
                                                  std::optional<double> stop_price) {
    // The typed path, so that the entry has the one request form and a reference the broker
    // echoes. No account: the session's current one.
    auto request = orders::request_from_args({.account_id = {},
                                              .symbol = symbol,
                                              .side = side,
                                              .quantity = quantity,
                                              .order_type = order_type,
                                              .price = price,
                                              .time_in_force = time_in_force,
                                              .position_effect = position_effect,
                                              .instrument_id = instrument_id,
                                              .stop_price = stop_price});
    // Arguments that do not make a request end here, before any entry is written.
    if (!request) return std::unexpected(request.error());
    // submit_order does the recording. Going through journaled() as well would write a second
    // entry for the same order.
    auto outcome = submit_order(*request);
    if (!outcome) return std::unexpected(outcome.error());
    // submit_order has already recorded this case as Unknown; the caller gets the matching error
    // rather than a refusal, since the order may have been placed.
    if (outcome->legs.empty()) return std::unexpected(Error::outcome_unknown("the back end told nothing of the order"));
    const orders::LegOutcome& leg = outcome->legs.front();
    switch (leg.kind) {
        case orders::OutcomeKind::Accepted: return fmt::format("Order {} submitted", leg.order_id.value_or("?"));
        case orders::OutcomeKind::Rejected:
            return std::unexpected(Error::rejected(fmt::format("order {}: {}", leg.order_id.value_or("?"), leg.reason)));
        case orders::OutcomeKind::Refused: return std::unexpected(Error::refused(leg.reason));
        case orders::OutcomeKind::Unknown: break;
    }
    return std::unexpected(Error::outcome_unknown(leg.reason));
}

Result<std::string> JournalingHandle::cancel_order(std::string_view account_id, std::string_view order_chain_id) {
    Intent in = intent(EntryKind::Cancel, std::string(account_id), {}, fmt::format("CANCEL order {}", order_chain_id),
                       cancel_json(account_id, order_chain_id));
    // Ties the entry to the order being cancelled, as the cancel itself has no order id of its
    // own.
    in.target_order_id = std::string(order_chain_id);
    return journaled(std::move(in), [&] { return inner_->cancel_order(account_id, order_chain_id); });
}

// Only a code and a symbol are known here, so a Position holding just those two is built for
// close_json to describe. The account stays empty, and target_order_id holds the position code
// rather than an order id.
Result<std::string> JournalingHandle::close_position(std::string_view position_code, std::string_view symbol) {
    Position p;
    p.symbol = std::string(symbol);
    p.positionKey = PositionKey{.instrumentId = std::nullopt, .positionCode = std::string(position_code)};
    Intent in = intent(EntryKind::Close, {}, std::string(symbol), fmt::format("CLOSE {}", symbol),
                       close_json(p, std::nullopt));
    in.target_order_id = std::string(position_code);
    return journaled(std::move(in), [&] { return inner_->close_position(position_code, symbol); });
}

Result<std::string> JournalingHandle::close_holding(const Position& position, std::optional<double> quantity,
                                                   std::string_view client_ref) {
    const std::string symbol = position.symbol.value_or("");
    std::string summary = quantity ? fmt::format("CLOSE {} of {}", util::f64_plain_text(*quantity), symbol)
                                   : fmt::format("CLOSE {}", symbol);
    Intent in = intent(EntryKind::Close, position.accountId.value_or(""), symbol, std::move(summary),
                       close_json(position, quantity));
    if (position.positionKey) in.target_order_id = position.positionKey->positionCode;
    // The closing order carries the entry's reference, so that reconciliation finds it.
    if (!client_ref.empty()) in.client_ref = std::string(client_ref);
    // A copy, because `in` is moved into journaled() while the lambda still needs the reference
    // when it runs.
    const std::string ref = in.client_ref;
    return journaled(std::move(in), [&] { return inner_->close_holding(position, quantity, ref); });
}

Result<orders::OrderOutcome> JournalingHandle::submit_order(const orders::OrderRequest& request) {
    // The copy gets the reference, and both the journal text and the inner call are made from it,
    // so what is recorded is what is sent.
    orders::OrderRequest sent = request;
    // One reading for the whole bracket: intent() reads the clock on each call, so the entry and
    // its legs could otherwise differ in time.
    const std::int64_t now = clock_();
    if (sent.client_ref.empty()) sent.client_ref = orders::make_client_ref();
    std::vector<Intent> intents;
    Intent entry = intent(EntryKind::Place, sent.account_id, sent.symbol, orders::describe(sent), request_json(sent));
    // intent() made a reference of its own; it must give way to the one the broker will see.
    entry.client_ref = sent.client_ref;
    entry.time_ms = now;
    intents.push_back(std::move(entry));
    // Runs parallel to `intents`, and so to the ids: with only a stop loss attached, roles is
    // {Entry, StopLoss} and the second id is the stop's. Push to both or to neither.
    std::vector<orders::LegRole> roles{orders::LegRole::Entry};
    for (auto [role, price] : {std::pair{orders::LegRole::TakeProfit, sent.attached.take_profit},
                               std::pair{orders::LegRole::StopLoss, sent.attached.stop_loss}}) {
        if (!price) continue;
        // A leg closes what the entry opens, hence the opposite side: the legs of a buy are sells.
        // The two decimals apply to this summary only, where 1.2345 shows as 1.23; leg_json works
        // from the request itself.
        Intent leg = intent(EntryKind::BracketLeg, sent.account_id, sent.symbol,
                            fmt::format("{} {} {} {} @ {:.2f}", orders::leg_role_text(role),
                                        role == orders::LegRole::TakeProfit ? "LIMIT" : "STOP",
                                        orders::side_text(orders::opposite(sent.side)),
                                        util::f64_plain_text(sent.quantity), *price),
                            leg_json(sent, role));
        leg.client_ref = leg_ref(sent.client_ref, role);
        leg.time_ms = now;
        // -1 is -(0+1), the first intent of this call, so the entry must stay first in the vector
        // and go to the recorder together with its legs.
        leg.parent_id = -1;
        intents.push_back(std::move(leg));
        roles.push_back(role);
    }
    auto ids = recorder_->before(intents);
    if (!ids) return std::unexpected(ids.error());
    auto outcome = inner_->submit_order(sent);
    const std::int64_t done = clock_();
    if (!outcome) {
        // The error speaks for the whole request, so the entry and each leg get the same outcome.
        for (const auto& id : *ids) recorder_->after(id, outcome_of_error(outcome.error(), done));
        return outcome;
    }
    for (std::size_t i = 0; i < roles.size(); ++i) {
        // Matched by role, not by position, as the reply may list the legs in another order or
        // leave some out.
        const auto leg = std::ranges::find(outcome->legs, roles[i], &orders::LegOutcome::role);
        if (leg != outcome->legs.end()) {
            recorder_->after((*ids)[i], outcome_of_leg(*leg, done, false));
        } else {
            // A leg the reply does not mention may still be working, so it stays open instead of
            // counting as refused.
            recorder_->after((*ids)[i], OutcomeRecord{.kind = orders::OutcomeKind::Unknown, .order_id = std::nullopt,
                                                      .reason = "the back end told nothing of this leg",
                                                      .time_ms = done, .source = OutcomeSource::Reply, .final = false});
        }
    }
    return outcome;
}

Result<orders::LegOutcome> JournalingHandle::modify_order(const Order& order, const orders::OrderChanges& changes) {
    // Falls back from the order id to the chain id, and to an empty string if the order has
    // neither.
    const std::string id = order.orderId.value_or(order.orderChainId.value_or(""));
    Intent in = intent(EntryKind::Modify, order.account.value_or(""), order.instrument.value_or(""),
                       fmt::format("MODIFY order {}", id), modify_json(order, changes));
    in.target_order_id = id;
    auto ids = recorder_->before({in});
    if (!ids) return std::unexpected(ids.error());
    // A replacing order (cancel-then-replace) carries the entry's reference.
    orders::OrderChanges sent = changes;
    // `in` was copied into the call to before(), so its reference can still be read here.
    if (sent.client_ref.empty()) sent.client_ref = in.client_ref;
    auto outcome = inner_->modify_order(order, sent);
    const std::int64_t done = clock_();
    recorder_->after(ids->front(),
                     outcome ? outcome_of_leg(*outcome, done, true) : outcome_of_error(outcome.error(), done));
    return outcome;
}

// One entry stands for the whole sweep, whatever the number of orders it reaches.
Result<std::vector<orders::LegOutcome>> JournalingHandle::cancel_all(std::string_view account_id) {
    Intent in = intent(EntryKind::CancelAll, std::string(account_id), {},
                       fmt::format("CANCEL ALL on {}", account_id), cancel_all_json(account_id));
    auto ids = recorder_->before({in});
    if (!ids) return std::unexpected(ids.error());
    auto outcome = inner_->cancel_all(account_id);
    const std::int64_t done = clock_();
    if (!outcome) {
        recorder_->after(ids->front(), outcome_of_error(outcome.error(), done));
        return outcome;
    }
    // One outcome per order the cancel went to; none when there was nothing to cancel.
    if (outcome->empty())
        recorder_->after(ids->front(), OutcomeRecord{.kind = orders::OutcomeKind::Accepted, .order_id = std::nullopt,
                                                     .reason = "no working orders", .time_ms = done,
                                                     .source = OutcomeSource::Reply, .final = true});
    // Outcomes pile up on the same entry: a cancel that went to three orders adds three. For an
    // empty reply the loop does nothing, and the record above is the only one.
    for (const auto& leg : *outcome) recorder_->after(ids->front(), outcome_of_leg(leg, done, true));
    return outcome;
}

Result<std::vector<SymbolSuggest>> JournalingHandle::search_symbol(std::string_view text) {
    return inner_->search_symbol(text);
}
Result<Instrument> JournalingHandle::get_instrument_info(std::string_view symbol) {
    return inner_->get_instrument_info(symbol);
}
Status JournalingHandle::switch_account(std::string_view account_id) { return inner_->switch_account(account_id); }
Status JournalingHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    return inner_->subscribe_quotes(symbols);
}
Result<std::vector<Position>> JournalingHandle::get_positions() { return inner_->get_positions(); }
Result<std::vector<Order>> JournalingHandle::get_orders() { return inner_->get_orders(); }
std::string JournalingHandle::broker_name() const { return inner_->broker_name(); }
bool JournalingHandle::connected() const { return inner_->connected(); }
Status JournalingHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    return inner_->request_order_history(from_ms, to_ms);
}
void JournalingHandle::disconnect() { inner_->disconnect(); }
BrokerCapabilities JournalingHandle::capabilities() const { return inner_->capabilities(); }
Status JournalingHandle::watch_quotes(const std::vector<std::string>& symbols) {
    return inner_->watch_quotes(symbols);
}
Status JournalingHandle::keep_alive() { return inner_->keep_alive(); }
std::optional<std::int32_t> JournalingHandle::next_order_id() const { return inner_->next_order_id(); }
// Forwarded without an intent, unlike submit_order, though it takes the same request.
Result<orders::WhatIf> JournalingHandle::what_if(const orders::OrderRequest& request) {
    return inner_->what_if(request);
}

// The old handle moves into the wrapper, which then takes its place; the session's other fields
// are unchanged. Copies of the old handle taken earlier still bypass the journal, and applying
// this twice would record each order twice.
BrokerSession journal_orders(BrokerSession session, std::shared_ptr<Recorder> recorder) {
    session.handle = std::make_shared<JournalingHandle>(std::move(session.handle), std::move(recorder));
    return session;
}

}  // namespace corvane::journal
