#pragma once
// The live-account guard on account switches, for every back end and front end: a handle that
// refuses to switch to an account not known to be a paper account, before anything is sent, and
// hands every other call to the back end's handle. corvane::connect puts it in front of the
// session's handle unless the configuration allows live trading.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "broker.h"

namespace corvane::orders {

class PaperOnlyHandle final : public BrokerHandle {
public:
    // `accounts`: the session's accounts; paper are those whose paperMoney is true.
    PaperOnlyHandle(std::shared_ptr<BrokerHandle> inner, const std::vector<Account>& accounts);

    // A LiveAccountGuard error for an account that is live or unknown; the back end's answer
    // otherwise.
    Status switch_account(std::string_view account_id) override;

    Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                    std::string_view order_type, std::optional<double> price,
                                    std::string_view time_in_force,
                                    std::optional<std::string_view> position_effect,
                                    std::optional<std::string_view> instrument_id,
                                    std::optional<double> stop_price = std::nullopt) override;
    Result<std::string> cancel_order(std::string_view account_id,
                                     std::string_view order_chain_id) override;
    Result<std::string> close_position(std::string_view position_code,
                                       std::string_view symbol) override;
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    Status subscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<std::vector<Position>> get_positions() override;
    Result<std::vector<Order>> get_orders() override;
    std::string broker_name() const override;
    bool connected() const override;
    Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    void disconnect() override;
    BrokerCapabilities capabilities() const override;
    Status watch_quotes(const std::vector<std::string>& symbols) override;
    // A close of a position that names a live (or unknown) account is refused as well.
    Result<std::string> close_holding(const Position& position, std::optional<double> quantity,
                                      std::string_view client_ref = {}) override;
    Status keep_alive() override;
    std::optional<std::int32_t> next_order_id() const override;
    // Orders on an account not known to be paper are refused like a switch to it.
    Result<OrderOutcome> submit_order(const OrderRequest& request) override;
    Result<LegOutcome> modify_order(const Order& order, const OrderChanges& changes) override;
    Result<std::vector<LegOutcome>> cancel_all(std::string_view account_id) override;
    Result<WhatIf> what_if(const OrderRequest& request) override;

    // The back end's own handle.
    const std::shared_ptr<BrokerHandle>& inner() const { return inner_; }

private:
    Status check_paper(std::string_view account_id) const;

    std::shared_ptr<BrokerHandle> inner_;
    std::unordered_map<std::string, std::optional<bool>> paper_money_;  // by account id
};

// The session with its handle behind PaperOnlyHandle when `allow_live` is false, unchanged
// otherwise.
BrokerSession guard_live_accounts(BrokerSession session, bool allow_live);

}  // namespace corvane::orders
