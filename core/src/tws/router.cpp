#include "tws/router.h"

#include <type_traits>

namespace corvane::tws {

namespace {

void complete(Route& route) { route.finish(EndReason::Completed, std::nullopt, {}); }

}  // namespace

bool Router::add_request(int req_id, Route route) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    requests_.insert_or_assign(req_id, std::move(route));
    return true;
}

std::optional<Router::Token> Router::add_cancel(int order_id, Route route) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    const Token token = next_token_++;
    cancels_.emplace(order_id, std::make_pair(token, std::move(route)));
    return token;
}

std::optional<Router::Token> Router::add_keyless(Keyless kind, Route route) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    KeylessTable& t = table(kind);
    const Token token = next_token_++;
    t.entries.emplace(token, KeylessEntry{std::move(route), t.outstanding});
    ++t.outstanding;
    return token;
}

std::optional<Router::Token> Router::add_order_listener(Route route) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    const Token token = next_token_++;
    order_listeners_.emplace(token, std::move(route));
    return token;
}

void Router::remove_request(int req_id) {
    std::lock_guard lock(mutex_);
    requests_.erase(req_id);
}

void Router::remove_cancel(int order_id, Token token) {
    std::lock_guard lock(mutex_);
    auto [first, last] = cancels_.equal_range(order_id);
    for (auto it = first; it != last; ++it) {
        if (it->second.first == token) {
            cancels_.erase(it);
            return;
        }
    }
}

bool Router::remove_keyless(Keyless kind, Token token) {
    std::lock_guard lock(mutex_);
    KeylessTable& t = table(kind);
    t.entries.erase(token);
    if (!t.entries.empty()) return false;
    // TWS stops a cancelled position subscription without an end marker, so nothing is owed
    // any more; a later subscriber must not wait for one.
    if (kind == Keyless::Positions) t.outstanding = 0;
    return true;
}

void Router::remove_order_listener(Token token) {
    std::lock_guard lock(mutex_);
    order_listeners_.erase(token);
}

void Router::dispatch(messages::Incoming&& m) {
    using namespace messages;
    std::lock_guard lock(mutex_);
    if (closed_) return;
    std::visit(
        [&](const auto& msg) {
            using M = std::decay_t<decltype(msg)>;
            if constexpr (std::is_same_v<M, ErrorMessage>) {
                on_error(msg, m);
            } else if constexpr (std::is_same_v<M, OrderStatus>) {
                to_cancels(msg.order_id, m);
                to_keyless_rows(open_orders_, m);
                to_listeners(m);
            } else if constexpr (std::is_same_v<M, OpenOrder>) {
                to_keyless_rows(open_orders_, m);
                to_listeners(m);
            } else if constexpr (std::is_same_v<M, OpenOrderEnd>) {
                to_keyless_end(open_orders_, m);
            } else if constexpr (std::is_same_v<M, CompletedOrder>) {
                to_keyless_rows(completed_orders_, m);
            } else if constexpr (std::is_same_v<M, CompletedOrdersEnd>) {
                to_keyless_end(completed_orders_, m);
            } else if constexpr (std::is_same_v<M, Execution>) {
                // An answer to REQ_EXECUTIONS goes to that request; fills as they happen (-1)
                // to the order listeners.
                if (msg.req_id >= 0) to_request(msg.req_id, m);
                else to_listeners(m);
            } else if constexpr (std::is_same_v<M, ExecutionDataEnd>) {
                to_request(msg.req_id, m);
            } else if constexpr (std::is_same_v<M, CommissionReport>) {
                to_listeners(m);
            } else if constexpr (std::is_same_v<M, PositionRow>) {
                to_keyless_rows(positions_, m);
            } else if constexpr (std::is_same_v<M, PositionEnd>) {
                to_keyless_end(positions_, m);
            } else if constexpr (std::is_same_v<M, AccountSummary> ||
                                 std::is_same_v<M, AccountSummaryEnd> ||
                                 std::is_same_v<M, PnlUpdate> || std::is_same_v<M, PnlSingleUpdate> ||
                                 std::is_same_v<M, SymbolSamples> ||
                                 std::is_same_v<M, ContractData> ||
                                 std::is_same_v<M, ContractDataEnd> ||
                                 std::is_same_v<M, TickPrice> || std::is_same_v<M, TickSize> ||
                                 std::is_same_v<M, TickString> ||
                                 std::is_same_v<M, TickRequestParams> ||
                                 std::is_same_v<M, MarketDataTypeReport>) {
                to_request(msg.req_id, m);
            }
            // ManagedAccounts, NextValidId: connection state, handled by the connection.
        },
        m);
}

void Router::on_error(const ErrorMessage& e, messages::Incoming& m) {
    if (e.id >= 0) {
        if (auto it = requests_.find(e.id); it != requests_.end()) {
            if (it->second.takes_errors) {
                if (it->second.deliver(m)) {
                    it->second.finish(EndReason::Error, e, e.display());
                    requests_.erase(it);
                }
                return;
            }
            // A notice about a request (e.g. a farm warning) does not end it.
            if (!e.is_notice()) {
                it->second.finish(EndReason::Error, e, e.display());
                requests_.erase(it);
            }
            return;
        }
        to_cancels(e.id, m);
    }
    to_keyless_rows(open_orders_, m);
    to_listeners(m);
}

void Router::to_request(int req_id, const messages::Incoming& m) {
    auto it = requests_.find(req_id);
    if (it == requests_.end()) return;
    if (it->second.deliver(m)) {
        complete(it->second);
        requests_.erase(it);
    }
}

void Router::to_cancels(int order_id, const messages::Incoming& m) {
    auto [it, last] = cancels_.equal_range(order_id);
    while (it != last) {
        if (it->second.second.deliver(m)) {
            complete(it->second.second);
            it = cancels_.erase(it);
        } else {
            ++it;
        }
    }
}

void Router::to_keyless_rows(KeylessTable& t, const messages::Incoming& m) {
    for (auto& [token, entry] : t.entries)
        if (entry.ends_to_skip == 0) entry.route.deliver(m);
}

void Router::to_keyless_end(KeylessTable& t, const messages::Incoming& m) {
    if (t.outstanding > 0) --t.outstanding;
    for (auto it = t.entries.begin(); it != t.entries.end();) {
        KeylessEntry& entry = it->second;
        if (entry.ends_to_skip > 0) {
            --entry.ends_to_skip;
            ++it;
        } else if (entry.route.deliver(m)) {
            complete(entry.route);
            it = t.entries.erase(it);
        } else {
            ++it;
        }
    }
}

// Always the last routing step of a message: the last listener may take it.
void Router::to_listeners(messages::Incoming& m) {
    for (auto it = order_listeners_.begin(); it != order_listeners_.end();) {
        Route& route = it->second;
        if (++it == order_listeners_.end()) route.take(std::move(m));
        else route.deliver(m);
    }
}

void Router::close(EndReason reason, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    auto end = [&](Route& r) { r.finish(reason, std::nullopt, text); };
    for (auto& [id, route] : requests_) end(route);
    for (auto& [id, entry] : cancels_) end(entry.second);
    for (auto& [token, entry] : positions_.entries) end(entry.route);
    for (auto& [token, entry] : open_orders_.entries) end(entry.route);
    for (auto& [token, entry] : completed_orders_.entries) end(entry.route);
    for (auto& [token, route] : order_listeners_) end(route);
    requests_.clear();
    cancels_.clear();
    positions_.entries.clear();
    open_orders_.entries.clear();
    completed_orders_.entries.clear();
    order_listeners_.clear();
}

}  // namespace corvane::tws
