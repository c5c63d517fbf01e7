#pragma once
// The journal in front of a session's handle: every order-changing call is recorded durably
// before it is handed on, and its outcome after. When the record cannot be written and the
// configuration requires the journal, the call is refused and nothing is sent. Every other
// call is handed on unchanged.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "journal/recorder.h"

namespace corvane::journal {

class JournalingHandle final : public BrokerHandle {
public:
    using Clock = std::function<std::int64_t()>;  // wall-clock ms
    JournalingHandle(std::shared_ptr<BrokerHandle> inner, std::shared_ptr<Recorder> recorder,
                     Clock clock = {});

    // Goes as submit_order on the session's current account.
    Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                    std::string_view order_type, std::optional<double> price,
                                    std::string_view time_in_force,
                                    std::optional<std::string_view> position_effect,
                                    std::optional<std::string_view> instrument_id,
                                    std::optional<double> stop_price = std::nullopt) override;
    Result<std::string> cancel_order(std::string_view account_id, std::string_view order_chain_id) override;
    Result<std::string> close_position(std::string_view position_code, std::string_view symbol) override;
    Result<std::string> close_holding(const Position& position, std::optional<double> quantity,
                                      std::string_view client_ref = {}) override;
    // A request without a client reference is given one, so the broker echoes it back.
    Result<orders::OrderOutcome> submit_order(const orders::OrderRequest& request) override;
    Result<orders::LegOutcome> modify_order(const Order& order, const orders::OrderChanges& changes) override;
    Result<std::vector<orders::LegOutcome>> cancel_all(std::string_view account_id) override;

    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    Status switch_account(std::string_view account_id) override;
    Status subscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<std::vector<Position>> get_positions() override;
    Result<std::vector<Order>> get_orders() override;
    std::string broker_name() const override;
    bool connected() const override;
    Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    void disconnect() override;
    BrokerCapabilities capabilities() const override;
    Status watch_quotes(const std::vector<std::string>& symbols) override;
    Status keep_alive() override;
    std::optional<std::int32_t> next_order_id() const override;
    Result<orders::WhatIf> what_if(const orders::OrderRequest& request) override;

    const std::shared_ptr<BrokerHandle>& inner() const { return inner_; }
    const std::shared_ptr<Recorder>& recorder() const { return recorder_; }

private:
    Intent intent(EntryKind kind, std::string account, std::string symbol, std::string summary,
                  std::string json) const;
    // Records one intent, runs `send`, records what came of it.
    Result<std::string> journaled(Intent in, const std::function<Result<std::string>()>& send);

    std::shared_ptr<BrokerHandle> inner_;
    std::shared_ptr<Recorder> recorder_;
    Clock clock_;
};

// How an error answer of an order-changing call is recorded.
OutcomeRecord outcome_of_error(const Error& error, std::int64_t time_ms);

// The session with its handle behind a JournalingHandle on `recorder`.
BrokerSession journal_orders(BrokerSession session, std::shared_ptr<Recorder> recorder);

}  // namespace corvane::journal
