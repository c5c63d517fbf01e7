#pragma once
// The one BrokerHandle a front end keeps while the layer replaces sessions under it. Each call
// goes to the current session's handle while the link is up and fails with NotConnected while
// it is not; nothing is queued or sent again later, so an order is never sent twice. The handle
// also remembers what a new session must be given again: the watched quotes and the account
// the trader selected.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broker.h"

namespace corvane::session {

// An answer saying that the web session is gone: HTTP 401, or 403 (the session or its CSRF
// token refused).
bool session_refused(const Error& error);

class LinkHandle final : public BrokerHandle {
public:
    // Told (on the caller's thread) when a request of session `generation` was refused as
    // above, or went out without an answer (an unknown outcome: the site may have stopped
    // answering); the layer checks the session and decides.
    using RefusalHook = std::function<void(std::uint64_t generation, const Error& error)>;

    // Told (on the caller's thread) after a switch of session `generation` to `account`
    // succeeded on a back end whose switch renews the session.
    using SwitchHook = std::function<void(std::uint64_t generation, const std::string& account)>;

    LinkHandle(std::string broker_name, BrokerCapabilities capabilities, std::optional<std::string> account,
               RefusalHook on_refused, std::function<void()> on_disconnect, SwitchHook on_switched = {});

    // The layer's side. attach: requests go to `inner` (of session `generation`) from now on;
    // detach: they fail with "not connected: {why}".
    void attach(std::shared_ptr<BrokerHandle> inner, std::uint64_t generation);
    void detach(std::string why);
    struct Current {
        std::shared_ptr<BrokerHandle> inner;
        std::uint64_t generation = 0;
    };
    std::optional<Current> current() const;
    // The last watch_quotes / subscribe_quotes set, if any was asked for.
    std::optional<std::vector<std::string>> watched() const;
    // The account the trader was on: the first session's, then each successful switch.
    std::optional<std::string> selected_account() const;

    Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                    std::string_view order_type, std::optional<double> price,
                                    std::string_view time_in_force,
                                    std::optional<std::string_view> position_effect,
                                    std::optional<std::string_view> instrument_id,
                                    std::optional<double> stop_price = std::nullopt) override;
    Result<std::string> cancel_order(std::string_view account_id, std::string_view order_chain_id) override;
    Result<std::string> close_position(std::string_view position_code, std::string_view symbol) override;
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    Status switch_account(std::string_view account_id) override;
    Status subscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<std::vector<Position>> get_positions() override;
    Result<std::vector<Order>> get_orders() override;
    std::string broker_name() const override { return broker_name_; }
    bool connected() const override;
    Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    // Ends the layer: no more reconnects.
    void disconnect() override;
    BrokerCapabilities capabilities() const override { return capabilities_; }
    Status watch_quotes(const std::vector<std::string>& symbols) override;
    Result<std::string> close_holding(const Position& position, std::optional<double> quantity,
                                      std::string_view client_ref = {}) override;
    Status keep_alive() override;
    Result<orders::OrderOutcome> submit_order(const orders::OrderRequest& request) override;
    Result<orders::LegOutcome> modify_order(const Order& order, const orders::OrderChanges& changes) override;
    Result<std::vector<orders::LegOutcome>> cancel_all(std::string_view account_id) override;
    Result<orders::WhatIf> what_if(const orders::OrderRequest& request) override;

private:
    Result<Current> use() const;
    // Runs `call` on the current handle; a refused session is told to the layer. The result
    // is passed on unchanged.
    template <class F>
    auto forward(F call) -> decltype(call(std::declval<BrokerHandle&>()));
    // forward, for requests that only read: a success from a handle whose link went down
    // meanwhile may be empty for that reason alone, so it is not passed on as a success.
    template <class F>
    auto read(F call) -> decltype(call(std::declval<BrokerHandle&>()));
    template <class F>
    auto run(F& call, bool reading) -> decltype(call(std::declval<BrokerHandle&>()));

    const std::string broker_name_;
    const BrokerCapabilities capabilities_;
    const RefusalHook on_refused_;
    const std::function<void()> on_disconnect_;
    const SwitchHook on_switched_;

    mutable std::mutex mutex_;
    std::shared_ptr<BrokerHandle> inner_;  // null while detached
    std::uint64_t generation_ = 0;
    std::string down_reason_ = "the link is not up yet";
    std::optional<std::vector<std::string>> watched_;
    std::optional<std::string> account_;
};

}  // namespace corvane::session
