#include "session/link_handle.h"

#include <utility>

namespace corvane::session {

bool session_refused(const Error& error) {
    if (error.kind() != ErrorKind::Http) return false;
    const std::string& text = error.message();
    return text.starts_with("HTTP 401 from ") || text.starts_with("HTTP 403 from ");
}

LinkHandle::LinkHandle(std::string broker_name, BrokerCapabilities capabilities,
                       std::optional<std::string> account, RefusalHook on_refused,
                       std::function<void()> on_disconnect, SwitchHook on_switched)
    : broker_name_(std::move(broker_name)),
      capabilities_(std::move(capabilities)),
      on_refused_(std::move(on_refused)),
      on_disconnect_(std::move(on_disconnect)),
      on_switched_(std::move(on_switched)),
      account_(std::move(account)) {}

void LinkHandle::attach(std::shared_ptr<BrokerHandle> inner, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    inner_ = std::move(inner);
    generation_ = generation;
}

void LinkHandle::detach(std::string why) {
    std::shared_ptr<BrokerHandle> old;  // released outside the lock
    std::lock_guard lock(mutex_);
    old = std::move(inner_);
    down_reason_ = std::move(why);
}

std::optional<LinkHandle::Current> LinkHandle::current() const {
    std::lock_guard lock(mutex_);
    if (!inner_) return std::nullopt;
    return Current{inner_, generation_};
}

std::optional<std::vector<std::string>> LinkHandle::watched() const {
    std::lock_guard lock(mutex_);
    return watched_;
}

std::optional<std::string> LinkHandle::selected_account() const {
    std::lock_guard lock(mutex_);
    return account_;
}

Result<LinkHandle::Current> LinkHandle::use() const {
    std::lock_guard lock(mutex_);
    if (!inner_) return std::unexpected(Error::not_connected(down_reason_));
    return Current{inner_, generation_};
}

template <class F>
auto LinkHandle::forward(F call) -> decltype(call(std::declval<BrokerHandle&>())) {
    return run(call, false);
}

template <class F>
auto LinkHandle::read(F call) -> decltype(call(std::declval<BrokerHandle&>())) {
    return run(call, true);
}

template <class F>
auto LinkHandle::run(F& call, bool reading) -> decltype(call(std::declval<BrokerHandle&>())) {
    auto current = use();
    if (!current) return std::unexpected(std::move(current.error()));
    auto result = call(*current->inner);
    if (!result) {
        const bool suspect =
            session_refused(result.error()) || result.error().kind() == ErrorKind::OutcomeUnknown;
        if (suspect && on_refused_) on_refused_(current->generation, result.error());
        return result;
    }
    if (reading && !current->inner->connected())
        return std::unexpected(Error::not_connected("the link to the broker went down during the request"));
    return result;
}

Result<std::string> LinkHandle::place_order(std::string_view symbol, std::string_view side, double quantity,
                                            std::string_view order_type, std::optional<double> price,
                                            std::string_view time_in_force,
                                            std::optional<std::string_view> position_effect,
                                            std::optional<std::string_view> instrument_id,
                                            std::optional<double> stop_price) {
    return forward([&](BrokerHandle& h) {
        return h.place_order(symbol, side, quantity, order_type, price, time_in_force, position_effect,
                             instrument_id, stop_price);
    });
}

Result<orders::OrderOutcome> LinkHandle::submit_order(const orders::OrderRequest& request) {
    return forward([&](BrokerHandle& h) { return h.submit_order(request); });
}

Result<orders::LegOutcome> LinkHandle::modify_order(const Order& order, const orders::OrderChanges& changes) {
    return forward([&](BrokerHandle& h) { return h.modify_order(order, changes); });
}

Result<std::vector<orders::LegOutcome>> LinkHandle::cancel_all(std::string_view account_id) {
    return forward([&](BrokerHandle& h) { return h.cancel_all(account_id); });
}

Result<orders::WhatIf> LinkHandle::what_if(const orders::OrderRequest& request) {
    return read([&](BrokerHandle& h) { return h.what_if(request); });
}

Result<std::string> LinkHandle::cancel_order(std::string_view account_id, std::string_view order_chain_id) {
    return forward([&](BrokerHandle& h) { return h.cancel_order(account_id, order_chain_id); });
}

Result<std::string> LinkHandle::close_position(std::string_view position_code, std::string_view symbol) {
    return forward([&](BrokerHandle& h) { return h.close_position(position_code, symbol); });
}

Result<std::string> LinkHandle::close_holding(const Position& position, std::optional<double> quantity,
                                              std::string_view client_ref) {
    return forward([&](BrokerHandle& h) { return h.close_holding(position, quantity, client_ref); });
}

Result<std::vector<SymbolSuggest>> LinkHandle::search_symbol(std::string_view text) {
    return read([&](BrokerHandle& h) { return h.search_symbol(text); });
}

Result<Instrument> LinkHandle::get_instrument_info(std::string_view symbol) {
    return read([&](BrokerHandle& h) { return h.get_instrument_info(symbol); });
}

Result<std::vector<Position>> LinkHandle::get_positions() {
    return read([](BrokerHandle& h) { return h.get_positions(); });
}

Result<std::vector<Order>> LinkHandle::get_orders() {
    return read([](BrokerHandle& h) { return h.get_orders(); });
}

Status LinkHandle::switch_account(std::string_view account_id) {
    auto switched = forward([&](BrokerHandle& h) { return h.switch_account(account_id); });
    if (!switched) return switched;
    {
        std::lock_guard lock(mutex_);
        account_ = std::string(account_id);
    }
    if (capabilities_.switch_renews_session && on_switched_) {
        if (const auto session = current()) on_switched_(session->generation, std::string(account_id));
    }
    return switched;
}

Status LinkHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    {
        std::lock_guard lock(mutex_);
        watched_ = symbols;  // the next session is given the trader's latest wish
    }
    return forward([&](BrokerHandle& h) { return h.subscribe_quotes(symbols); });
}

Status LinkHandle::watch_quotes(const std::vector<std::string>& symbols) {
    {
        std::lock_guard lock(mutex_);
        watched_ = symbols;
    }
    return forward([&](BrokerHandle& h) { return h.watch_quotes(symbols); });
}

Status LinkHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    return forward([&](BrokerHandle& h) { return h.request_order_history(from_ms, to_ms); });
}

Status LinkHandle::keep_alive() {
    return forward([](BrokerHandle& h) { return h.keep_alive(); });
}

bool LinkHandle::connected() const {
    const auto current = this->current();
    return current && current->inner->connected();
}

void LinkHandle::disconnect() {
    if (on_disconnect_) on_disconnect_();
}

}  // namespace corvane::session
