#pragma once
// The contract between the front end and the back ends: the request interface, the event
// stream and the session a connect operation returns.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"
#include "events.h"
#include "link_signal.h"
#include "orders/order_request.h"
#include "state.h"
#include "types.h"
#include "util/channel.h"
#include "util/thread_handle.h"

namespace corvane {

// How a back end changes a working order: not at all, in place (the order keeps its id and its
// place in the queue), or as an explicit cancel, confirmed, then a new order.
enum class ModifyKind { None, InPlace, CancelThenReplace };

// What a back end can send exactly as asked. Front ends offer only these; the order check
// (orders/order_check.h) refuses anything else before a request is made.
struct BrokerCapabilities {
    std::vector<orders::OrderType> order_types;
    std::vector<orders::TimeInForce> time_in_force;
    // watch_quotes delivers PriceUpdate events on the session's stream.
    bool streams_quotes = false;
    // get_positions and get_orders ask the broker (the defaults answer empty lists), so a front
    // end can fetch a switched-to account's lists instead of waiting for the stream.
    bool lists_on_request = false;
    // request_order_history makes the stream deliver today's finished orders (the default asks
    // nothing).
    bool history_on_stream = false;
    // The push channel tells only of the account it was opened for: a switched-to account's
    // lists come with a fresh session, which a reconnecting layer opens after each switch.
    bool switch_renews_session = false;
    ModifyKind modify = ModifyKind::None;
    // submit_order takes attached take-profit / stop-loss legs.
    bool brackets = false;
    // The stream carries Fills events.
    bool fills = false;
    // what_if answers.
    bool what_if = false;
    // Orders placed by other clients are marked foreign (IBKR), so a cancel-all cancels only this
    // client's; without it every working order listed on the account is cancelled.
    bool tells_order_owner = false;
};

class BrokerHandle {
public:
    virtual ~BrokerHandle() = default;

    // `price` is the limit price of LIMIT and STOP_LIMIT orders and the stop price of STOP
    // orders; `stop_price` is the stop price of a STOP_LIMIT order and absent otherwise.
    virtual Result<std::string> place_order(std::string_view symbol, std::string_view side,
                                            double quantity, std::string_view order_type,
                                            std::optional<double> price,
                                            std::string_view time_in_force,
                                            std::optional<std::string_view> position_effect,
                                            std::optional<std::string_view> instrument_id,
                                            std::optional<double> stop_price = std::nullopt) = 0;
    virtual Result<std::string> cancel_order(std::string_view account_id,
                                             std::string_view order_chain_id) = 0;
    virtual Result<std::string> close_position(std::string_view position_code,
                                               std::string_view symbol) = 0;
    virtual Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) = 0;
    virtual Result<Instrument> get_instrument_info(std::string_view symbol) = 0;
    virtual Status switch_account(std::string_view account_id) = 0;
    virtual Status subscribe_quotes(const std::vector<std::string>& symbols);
    virtual Result<std::vector<Position>> get_positions();
    virtual Result<std::vector<Order>> get_orders();
    virtual std::string broker_name() const = 0;
    // False once the back end knows its link to the broker is gone, even while its stream
    // threads keep running. Back ends whose stream ends with the link need not answer.
    virtual bool connected() const { return true; }
    virtual Status request_order_history(std::int64_t from_ms, std::int64_t to_ms);
    virtual void disconnect();

    // Extensions beyond the original twelve operations, each with a default.
    virtual BrokerCapabilities capabilities() const;
    // Streams quotes for exactly these symbols from now on (symbols no longer listed stop).
    // The default hands them to subscribe_quotes.
    virtual Status watch_quotes(const std::vector<std::string>& symbols);
    // Closes the position whole, or `quantity` of it (more than 0, at most its size). The
    // default closes whole through close_position and a part with an opposite-side MARKET order.
    // `client_ref`: the reference the closing order carries for the broker to echo (one is made
    // when empty); the default's requests carry none.
    virtual Result<std::string> close_holding(const Position& position,
                                              std::optional<double> quantity,
                                              std::string_view client_ref = {});
    // A cheap authenticated request that keeps a web session from expiring while the trader is
    // idle; its error tells whether the session is still accepted. The default does nothing.
    virtual Status keep_alive();
    // IBKR: the id this session would give its next order. A later session of the same layer
    // starts above it, since TWS may offer an id already used today. Nothing elsewhere.
    virtual std::optional<std::int32_t> next_order_id() const { return std::nullopt; }

    // ---- the typed order path ----
    // The error: nothing was sent (refused by a check, not connected). The outcome: what
    // became of each order that went on the wire (one, or a bracket's three legs). The default
    // sends a plain order without attached legs through place_order.
    virtual Result<orders::OrderOutcome> submit_order(const orders::OrderRequest& request);
    // Changes a working order as capabilities().modify says. The default refuses.
    virtual Result<orders::LegOutcome> modify_order(const Order& order,
                                                    const orders::OrderChanges& changes);
    // Cancels every working order this client placed on `account_id`, one request each; never
    // orders of other clients or placed by hand. The default cancels each pending order of
    // get_orders() that is not foreign through cancel_order.
    virtual Result<std::vector<orders::LegOutcome>> cancel_all(std::string_view account_id);
    // The margin and commission the order would cost, asked without placing it. The default
    // refuses: only back ends whose broker answers such a question offer it.
    virtual Result<orders::WhatIf> what_if(const orders::OrderRequest& request);
};

// A part of `position` (more than 0, at most its size) as an opposite-side MARKET DAY order
// that closes, on the position's account (empty when it names none).
Result<orders::OrderRequest> part_close_request(const Position& position, double quantity);

struct StreamStarted {
    Receiver<BrokerEvent> events;
    ThreadHandle thread;  // the first thread started; may be dropped without joining
};

class BrokerStreamer {
public:
    virtual ~BrokerStreamer() = default;
    // Consumes the streamer: its contents move into the worker threads. Call at most once.
    virtual Result<StreamStarted> start() = 0;
    // Before start(): watch the link as `watch` says and report through it. Without this call
    // a back end reports nothing. The default watches nothing; the end of the event channel
    // is then the only sign of a lost link.
    virtual void watch_link(LinkWatch watch);
};

struct BrokerSession {
    AppState state;
    std::shared_ptr<BrokerHandle> handle;
    std::unique_ptr<BrokerStreamer> streamer;
    std::optional<std::int32_t> client_id;  // the TWS client id an IBKR session connected with
    // The broker's finished orders of the day that `state.orders` does not list (IBKR's completed
    // orders, DXtrade's history answer), for reconciliation only.
    std::vector<Order> finished_orders;
};

}  // namespace corvane
