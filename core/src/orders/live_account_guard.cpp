#include "orders/live_account_guard.h"

#include <utility>

namespace corvane::orders {

PaperOnlyHandle::PaperOnlyHandle(std::shared_ptr<BrokerHandle> inner,
                                 const std::vector<Account>& accounts)
    : inner_(std::move(inner)) {
    for (const Account& a : accounts) paper_money_.insert_or_assign(a.id, a.paperMoney);
}

Status PaperOnlyHandle::check_paper(std::string_view account_id) const {
    const auto known = paper_money_.find(std::string(account_id));
    const std::optional<bool> paper = known == paper_money_.end() ? std::nullopt : known->second;
    if (!paper.value_or(false))
        return std::unexpected(Error::live_account_guard(std::string(account_id), paper));
    return {};
}

Status PaperOnlyHandle::switch_account(std::string_view account_id) {
    if (auto paper = check_paper(account_id); !paper) return paper;
    return inner_->switch_account(account_id);
}

Result<OrderOutcome> PaperOnlyHandle::submit_order(const OrderRequest& request) {
    // No account: the session's current one, checked when it was connected or switched to.
    if (request.account_id.empty()) return inner_->submit_order(request);
    if (auto paper = check_paper(request.account_id); !paper) return std::unexpected(paper.error());
    return inner_->submit_order(request);
}

Result<LegOutcome> PaperOnlyHandle::modify_order(const Order& order, const OrderChanges& changes) {
    if (order.account) {
        if (auto paper = check_paper(*order.account); !paper) return std::unexpected(paper.error());
    }
    return inner_->modify_order(order, changes);
}

Result<WhatIf> PaperOnlyHandle::what_if(const OrderRequest& request) {
    return inner_->what_if(request);
}

Result<std::vector<LegOutcome>> PaperOnlyHandle::cancel_all(std::string_view account_id) {
    if (auto paper = check_paper(account_id); !paper) return std::unexpected(paper.error());
    return inner_->cancel_all(account_id);
}

Result<std::string> PaperOnlyHandle::place_order(std::string_view symbol, std::string_view side,
                                                 double quantity, std::string_view order_type,
                                                 std::optional<double> price,
                                                 std::string_view time_in_force,
                                                 std::optional<std::string_view> position_effect,
                                                 std::optional<std::string_view> instrument_id,
                                                 std::optional<double> stop_price) {
    return inner_->place_order(symbol, side, quantity, order_type, price, time_in_force,
                               position_effect, instrument_id, stop_price);
}

Result<std::string> PaperOnlyHandle::cancel_order(std::string_view account_id,
                                                  std::string_view order_chain_id) {
    return inner_->cancel_order(account_id, order_chain_id);
}

Result<std::string> PaperOnlyHandle::close_position(std::string_view position_code,
                                                    std::string_view symbol) {
    return inner_->close_position(position_code, symbol);
}

Result<std::vector<SymbolSuggest>> PaperOnlyHandle::search_symbol(std::string_view text) {
    return inner_->search_symbol(text);
}

Result<Instrument> PaperOnlyHandle::get_instrument_info(std::string_view symbol) {
    return inner_->get_instrument_info(symbol);
}

Status PaperOnlyHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    return inner_->subscribe_quotes(symbols);
}

Result<std::vector<Position>> PaperOnlyHandle::get_positions() { return inner_->get_positions(); }

Result<std::vector<Order>> PaperOnlyHandle::get_orders() { return inner_->get_orders(); }

std::string PaperOnlyHandle::broker_name() const { return inner_->broker_name(); }

bool PaperOnlyHandle::connected() const { return inner_->connected(); }

Status PaperOnlyHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    return inner_->request_order_history(from_ms, to_ms);
}

void PaperOnlyHandle::disconnect() { inner_->disconnect(); }

BrokerCapabilities PaperOnlyHandle::capabilities() const { return inner_->capabilities(); }

Status PaperOnlyHandle::watch_quotes(const std::vector<std::string>& symbols) {
    return inner_->watch_quotes(symbols);
}

Result<std::string> PaperOnlyHandle::close_holding(const Position& position,
                                                   std::optional<double> quantity,
                                                   std::string_view client_ref) {
    // The close is an order on the position's own account, which need not be the current one.
    if (position.accountId && !position.accountId->empty()) {
        if (auto paper = check_paper(*position.accountId); !paper) return std::unexpected(paper.error());
    }
    return inner_->close_holding(position, quantity, client_ref);
}

Status PaperOnlyHandle::keep_alive() { return inner_->keep_alive(); }
std::optional<std::int32_t> PaperOnlyHandle::next_order_id() const { return inner_->next_order_id(); }

BrokerSession guard_live_accounts(BrokerSession session, bool allow_live) {
    if (allow_live) return session;
    std::vector<Account> known = session.state.accounts;
    if (session.state.current_account) known.push_back(*session.state.current_account);
    session.handle = std::make_shared<PaperOnlyHandle>(std::move(session.handle), known);
    return session;
}

}  // namespace corvane::orders
