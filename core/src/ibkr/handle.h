#pragma once
// IbkrHandle: the request side of an IBKR session. Shared between the front end and the stream
// threads; each call copies the client pointer and the account text under their own locks and
// then works without holding any lock.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "broker.h"
#include "config.h"
#include "ibkr/fills.h"
#include "ibkr/order_owner.h"
#include "ibkr/order_table.h"
#include "ibkr/placed_orders.h"
#include "ibkr/market_data.h"
#include "ibkr/snapshots.h"
#include "tws/client.h"

namespace corvane::ibkr {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

class IbkrHandle final : public BrokerHandle {
public:
    // `client` may be null: the handle is then disconnected from the start. A snapshot
    // (positions, orders, summary) fails once TWS has sent nothing for it in
    // `snapshot_idle_limit`.
    // `ids`: the layer's client ids (their `earlier` ones: see OrderTable); `current` is taken
    // from the client when 0. An order request's outcome is unknown once TWS has not answered it
    // in `order_timeout`. disconnect() reads what TWS still sends for at most `close_linger`.
    IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account,
               std::chrono::milliseconds snapshot_idle_limit = kSnapshotIdleLimit,
               SessionClientIds ids = {},
               std::chrono::milliseconds order_timeout = std::chrono::milliseconds(kDefaultOrderTimeoutMs),
               std::chrono::milliseconds close_linger = std::chrono::milliseconds(1000));

    // The client for one request, or "IBKR client disconnected" once disconnect() took it.
    Result<std::shared_ptr<tws::Client>> client() const;
    // A copy of the current account code.
    std::string account() const;
    const ShutdownFlag& shutdown_flag() const { return shutdown_; }
    // What watch_quotes asked for, read by the market-data thread.
    QuoteWatch& quote_watch() const { return *quotes_; }
    std::chrono::milliseconds snapshot_idle_limit() const { return snapshot_idle_limit_; }
    // The orders this handle sends, for the order stream.
    PlacedOrders& placed_orders() { return placed_; }
    // The session's fills, for the connect and the order stream.
    FillBook& fill_book() { return *fills_; }
    // Takes from a fresh open-orders table which of our working orders were placed under an
    // earlier client id: this connection refuses to change them.
    void know_orders(const OrderTable& table);

    Result<std::string> place_order(std::string_view symbol, std::string_view side,
                                    double quantity, std::string_view order_type,
                                    std::optional<double> price, std::string_view time_in_force,
                                    std::optional<std::string_view> position_effect,
                                    std::optional<std::string_view> instrument_id,
                                    std::optional<double> stop_price = std::nullopt) override;
    BrokerCapabilities capabilities() const override;
    // The typed order path: a plain order, or a bracket (parent, take-profit LMT and
    // stop-loss STP children in one OCA group, transmitted with the last); each leg's outcome
    // says whether TWS acknowledged it within the order timeout.
    Result<orders::OrderOutcome> submit_order(const orders::OrderRequest& request) override;
    // PLACE_ORDER again under the order's id: only this client's own working orders.
    Result<orders::LegOutcome> modify_order(const Order& order,
                                            const orders::OrderChanges& changes) override;
    // One CANCEL_ORDER per working order of this client on the account (children first).
    Result<std::vector<orders::LegOutcome>> cancel_all(std::string_view account_id) override;
    // PLACE_ORDER with whatIf set; TWS answers with an OPEN_ORDER whose state says the margin
    // and commission, and places nothing.
    Result<orders::WhatIf> what_if(const orders::OrderRequest& request) override;
    Result<std::string> cancel_order(std::string_view account_id,
                                     std::string_view order_chain_id) override;
    Result<std::string> close_position(std::string_view position_code,
                                       std::string_view symbol) override;
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    // Also renews the market data lines when the account changes.
    Status switch_account(std::string_view account_id) override;
    // Streams quotes for exactly these symbols (through the streamer's market-data thread);
    // subscribe_quotes keeps the interface's default and requests nothing.
    Status watch_quotes(const std::vector<std::string>& symbols) override;
    Result<std::vector<Position>> get_positions() override;
    Result<std::vector<Order>> get_orders() override;
    std::string broker_name() const override { return "ibkr"; }
    // The TWS socket is open; false after disconnect() or once TWS dropped the connection.
    bool connected() const override;
    void disconnect() override;
    std::optional<std::int32_t> next_order_id() const override;

    // Closes the stock position of `account` (the current account when absent, read once) in `symbol` with an opposite-side MARKET DAY
    // order for all of it, or for `quantity` (more than 0, at most the position). The order names
    // the held contract (its id and currency), routed through SMART. Returns what place_order
    // returns.
    Result<std::string> close_symbol_position(std::string_view symbol,
                                              std::optional<double> quantity = std::nullopt,
                                              std::optional<std::string> account = std::nullopt,
                                              std::string_view client_ref = {});
    // Closes through close_symbol_position: IBKR has no close by position code.
    Result<std::string> close_holding(const Position& position, std::optional<double> quantity,
                                      std::string_view client_ref = {}) override;

private:
    // What this handle last sent under an order id, for a change to resend whole.
    struct SentOrder {
        tws::Contract contract;
        orders::OrderRequest request;
        int parent_id = 0;
        std::string oca_group;
        int oca_type = 0;
    };

    // Sends a checked request (its legs, when it has attached ones) and waits for TWS's
    // acknowledgements. The error: nothing was sent.
    Result<orders::OrderOutcome> send_orders(const tws::Contract& contract,
                                             const orders::OrderRequest& request);
    void remember(int order_id, SentOrder sent);
    // The refusal of `change` of our order `order_id` when an earlier client id placed it
    // (as `order` says, or as the last open-orders table said).
    std::optional<Error> other_client_refusal_of(OrderChange change, int order_id, const Order* order) const;
    std::optional<SentOrder> sent_order(int order_id) const;

    ShutdownFlag shutdown_;
    const std::chrono::milliseconds snapshot_idle_limit_;
    SessionClientIds ids_;  // set once, in the constructor
    const std::chrono::milliseconds order_timeout_;
    const std::chrono::milliseconds close_linger_;
    mutable std::mutex sent_mutex_;
    std::unordered_map<int, SentOrder> sent_;
    mutable std::mutex owners_mutex_;
    std::unordered_map<int, int> earlier_owners_;  // order id -> the earlier client id it was placed under
    mutable std::mutex client_mutex_;
    std::shared_ptr<tws::Client> client_;  // null once disconnected
    mutable std::shared_mutex account_mutex_;
    std::string account_;
    PlacedOrders placed_;
    const std::shared_ptr<QuoteWatch> quotes_ = std::make_shared<QuoteWatch>();
    const std::shared_ptr<FillBook> fills_ = std::make_shared<FillBook>();
};

}  // namespace corvane::ibkr
