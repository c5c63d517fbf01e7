#include "tws/client.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "tws/connection.h"
#include "tws/requests.h"
#include "tws/versions.h"

namespace corvane::tws {

namespace {

using messages::Incoming;

Error too_old(std::string_view what, int needed, int have) {
    return Error::config(
        fmt::format("{} needs TWS server version {} (connected: {})", what, needed, have));
}

// How a subscription's messages go: its request's urgency at the pacer (orders and cancels go
// first), and whether TWS's errors about it are items (see Route::takes_errors).
struct RouteOptions {
    Urgency urgency = Urgency::Normal;
    bool takes_errors = false;
    bool latest_only = false;  // see SubscriptionState::latest_only
};

// Opens a subscription: registers its route with add(router, route) (a key, or nullopt once the
// router is closed), sends `request` when there is one and returns the subscription. Cancelling
// it unregisters the route with remove(router, key), which returns what TWS must be told, if
// anything. Each registration and its request (or removal and its cancel message) happen under
// the send lock as one step, so TWS sees requests and cancels in the order of the routing
// changes: a subscriber never waits on a request that another caller's cancel stopped.
template <class T, class OnMessage, class Add, class Remove>
Result<Subscription<T>> subscribe(const std::shared_ptr<Connection>& connection,
                                  OnMessage on_message, Add add,
                                  std::optional<Result<std::string>> request, Remove remove,
                                  RouteOptions options = {}) {
    if (request && !*request) return std::unexpected(request->error());
    auto state = std::make_shared<detail::SubscriptionState<T>>();
    state->latest_only = options.latest_only;
    Connection& c = *connection;
    auto lock = c.lock_sending(options.urgency);
    Route route = make_route(state, std::move(on_message));
    route.takes_errors = options.takes_errors;
    auto key = add(c.router(), std::move(route));
    if (!key) return std::unexpected(c.not_connected());
    if (request) {
        if (auto sent = c.send_locked(**request); !sent) {
            (void)remove(c.router(), *key);  // never sent: nothing to tell TWS
            return std::unexpected(sent.error());
        }
    }
    std::weak_ptr<Connection> weak = connection;
    return Subscription<T>(state, [weak, key = *key, remove, urgency = options.urgency] {
        if (auto conn = weak.lock()) {
            auto cancel_lock = conn->lock_sending(urgency);
            if (std::optional<Result<std::string>> payload = remove(conn->router(), key);
                payload && *payload)
                (void)conn->send_locked(**payload);
        }
    });
}

// A request answered under a fresh request id; cancel(id) makes the message that stops it at
// TWS (nullopt for requests that end by themselves).
template <class T, class OnMessage, class Build, class Cancel>
Result<Subscription<T>> open_request(const std::shared_ptr<Connection>& connection,
                                     OnMessage on_message, Build build, Cancel cancel,
                                     RouteOptions options = {}) {
    const int id = connection->next_request_id();
    return subscribe<T>(
        connection, std::move(on_message),
        [id](Router& r, Route route) {
            return r.add_request(id, std::move(route)) ? std::optional(id) : std::nullopt;
        },
        std::optional(build(id)),
        [cancel](Router& r, int req_id) {
            r.remove_request(req_id);
            return cancel(req_id);
        },
        options);
}

// P&L messages each carry every figure: only the newest is kept for a reader.
constexpr RouteOptions kLatestOnly{.urgency = Urgency::Normal, .takes_errors = false, .latest_only = true};

// For requests that end by themselves: nothing to tell TWS on cancel.
std::optional<Result<std::string>> no_cancel(int) { return std::nullopt; }

// Registration of a request that TWS answers without an id (positions, all open orders).
auto add_keyless(Keyless kind) {
    return [kind](Router& r, Route route) { return r.add_keyless(kind, std::move(route)); };
}

// Splits "host:port" or "[v6]:port".
Result<std::pair<std::string, std::uint16_t>> split_address(std::string_view address) {
    auto bad = [&] {
        return std::unexpected(
            Error::config(fmt::format("invalid address '{}': expected host:port", address)));
    };
    std::string_view host;
    std::string_view port_text;
    if (address.starts_with('[')) {
        const std::size_t close = address.find("]:");
        if (close == std::string_view::npos) return bad();
        host = address.substr(1, close - 1);
        port_text = address.substr(close + 2);
    } else {
        const std::size_t colon = address.rfind(':');
        if (colon == std::string_view::npos) return bad();
        host = address.substr(0, colon);
        port_text = address.substr(colon + 1);
    }
    unsigned port = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (host.empty() || ec != std::errc() || ptr != port_text.data() + port_text.size() ||
        port == 0 || port > 65535)
        return bad();
    return std::make_pair(std::string(host), static_cast<std::uint16_t>(port));
}

}  // namespace

Client::Client(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

Client::~Client() { disconnect(); }

Result<std::unique_ptr<Client>> Client::connect(std::string_view host, std::uint16_t port,
                                                int client_id, const ConnectOptions& options) {
    auto connection = Connection::open(host, port, client_id, options);
    if (!connection) return std::unexpected(connection.error());
    return std::unique_ptr<Client>(new Client(std::move(*connection)));
}

Result<std::unique_ptr<Client>> Client::connect(std::string_view address, int client_id,
                                                const ConnectOptions& options) {
    auto parts = split_address(address);
    if (!parts) return std::unexpected(parts.error());
    return connect(parts->first, parts->second, client_id, options);
}

void Client::disconnect() { connection_->close("TWS client disconnected"); }

void Client::close_gracefully(std::chrono::milliseconds linger) {
    connection_->close_gracefully(linger, "TWS client disconnected");
}

bool Client::is_connected() const { return connection_->is_open(); }

std::chrono::steady_clock::time_point Client::last_received() const {
    return connection_->last_received();
}

Status Client::request_current_time() {
    auto payload = requests::req_current_time();
    if (!payload) return std::unexpected(payload.error());
    return connection_->send(*payload);
}

int Client::server_version() const { return connection_->server_version(); }

const std::string& Client::connection_time() const { return connection_->connection_time(); }

int Client::client_id() const { return connection_->client_id(); }

Result<std::vector<std::string>> Client::managed_accounts() const {
    if (!connection_->is_open()) return std::unexpected(connection_->not_connected());
    return connection_->managed_accounts();
}

int Client::next_order_id() { return connection_->next_order_id(); }

int Client::peek_next_order_id() const { return connection_->peek_next_order_id(); }

void Client::raise_next_order_id(int id) { connection_->raise_next_order_id(id); }

Result<Subscription<AccountSummaryItem>> Client::req_account_summary(std::string_view group,
                                                                     std::string_view tags) {
    return open_request<AccountSummaryItem>(
        connection_,
        [](const Incoming& m, auto push) {
            if (auto* row = std::get_if<messages::AccountSummary>(&m)) push(row->row);
            if (std::holds_alternative<messages::AccountSummaryEnd>(m)) push(SnapshotEnd{});
            return false;
        },
        [&](int id) { return requests::req_account_summary(id, group, tags); },
        [](int id) { return std::optional(requests::cancel_account_summary(id)); });
}

Result<Subscription<PositionItem>> Client::req_positions() {
    return subscribe<PositionItem>(
        connection_,
        [](const Incoming& m, auto push) {
            if (auto* row = std::get_if<PositionRow>(&m)) push(*row);
            if (std::holds_alternative<messages::PositionEnd>(m)) push(SnapshotEnd{});
            return false;
        },
        add_keyless(Keyless::Positions), std::optional(requests::req_positions()),
        [](Router& r, Router::Token token) -> std::optional<Result<std::string>> {
            // One position subscription per connection on the TWS side: stop it only when no
            // subscriber is left.
            if (!r.remove_keyless(Keyless::Positions, token)) return std::nullopt;
            return requests::cancel_positions();
        });
}

Result<Subscription<OpenOrdersItem>> Client::req_all_open_orders() {
    return subscribe<OpenOrdersItem>(
        connection_,
        [](const Incoming& m, auto push) {
            if (auto* o = std::get_if<OpenOrder>(&m)) push(*o);
            if (auto* s = std::get_if<OrderStatus>(&m)) push(*s);
            if (auto* e = std::get_if<ErrorMessage>(&m)) push(*e);
            return std::holds_alternative<messages::OpenOrderEnd>(m);
        },
        add_keyless(Keyless::OpenOrders), std::optional(requests::req_all_open_orders()),
        [](Router& r, Router::Token token) -> std::optional<Result<std::string>> {
            r.remove_keyless(Keyless::OpenOrders, token);
            return std::nullopt;
        });
}

Result<Subscription<messages::CompletedOrder>> Client::req_completed_orders() {
    const int version = connection_->server_version();
    if (version < versions::kCompletedOrders)
        return std::unexpected(too_old("completed orders", versions::kCompletedOrders, version));
    return subscribe<messages::CompletedOrder>(
        connection_,
        [](const Incoming& m, auto push) {
            if (auto* o = std::get_if<messages::CompletedOrder>(&m)) push(*o);
            return std::holds_alternative<messages::CompletedOrdersEnd>(m);
        },
        add_keyless(Keyless::CompletedOrders), std::optional(requests::req_completed_orders(false)),
        [](Router& r, Router::Token token) -> std::optional<Result<std::string>> {
            r.remove_keyless(Keyless::CompletedOrders, token);
            return std::nullopt;
        });
}

Result<Subscription<OrderUpdate>> Client::order_updates() {
    // Takes the message as it comes: moved from when this is its last subscriber.
    return subscribe<OrderUpdate>(
        connection_,
        [](auto&& m, auto push) {
            std::visit(
                [&](auto&& msg) {
                    using M = std::decay_t<decltype(msg)>;
                    if constexpr (std::is_constructible_v<OrderUpdate, M>)
                        push(std::forward<decltype(msg)>(msg));
                },
                std::forward<decltype(m)>(m));
            return false;
        },
        [](Router& r, Route route) { return r.add_order_listener(std::move(route)); },
        std::nullopt,
        [](Router& r, Router::Token token) -> std::optional<Result<std::string>> {
            r.remove_order_listener(token);
            return std::nullopt;
        });
}

Result<Subscription<Execution>> Client::req_executions(const requests::ExecutionFilter& filter) {
    return open_request<Execution>(
        connection_,
        [](const Incoming& m, auto push) {
            if (auto* e = std::get_if<Execution>(&m)) push(*e);
            return std::holds_alternative<messages::ExecutionDataEnd>(m);
        },
        [&](int id) { return requests::req_executions(id, filter); }, no_cancel);
}

Result<Subscription<PnlSingle>> Client::req_pnl_single(std::string_view account, std::int64_t con_id) {
    const int version = connection_->server_version();
    if (version < requests::kMinVersionPnl)
        return std::unexpected(too_old("P&L", requests::kMinVersionPnl, version));
    return open_request<PnlSingle>(
        connection_,
        [](const Incoming& m, auto push) {
            if (auto* p = std::get_if<messages::PnlSingleUpdate>(&m)) push(p->pnl);
            return false;
        },
        [&](int id) { return requests::req_pnl_single(id, account, "", con_id); },
        [](int id) { return std::optional(requests::cancel_pnl_single(id)); }, kLatestOnly);
}

Result<Subscription<PnL>> Client::req_pnl(std::string_view account, std::string_view model_code) {
    const int version = connection_->server_version();
    if (version < requests::kMinVersionPnl)
        return std::unexpected(too_old("P&L", requests::kMinVersionPnl, version));
    return open_request<PnL>(
        connection_,
        [](const Incoming& m, auto push) {
            if (auto* p = std::get_if<messages::PnlUpdate>(&m)) push(p->pnl);
            return false;
        },
        [&](int id) { return requests::req_pnl(id, account, model_code); },
        [](int id) { return std::optional(requests::cancel_pnl(id)); }, kLatestOnly);
}

Status Client::place_order(int order_id, const Contract& contract, const Order& order) {
    Connection& c = *connection_;
    auto payload = requests::place_order(c.server_version(), order_id, contract, order);
    if (!payload) return std::unexpected(payload.error());
    return c.send(*payload, Urgency::Urgent);
}

Result<int> Client::place_new_order(const Contract& contract, const Order& order,
                                    const std::function<void(int)>& before_send) {
    Connection& c = *connection_;
    return c.send_new_order([&](int order_id) {
        auto payload = requests::place_order(c.server_version(), order_id, contract, order);
        if (payload && before_send) before_send(order_id);
        return payload;
    });
}

Result<Subscription<CancelReply>> Client::cancel_order(int order_id,
                                                       std::string_view manual_order_cancel_time) {
    return subscribe<CancelReply>(
        connection_,
        [](const Incoming& m, auto push) {
            if (auto* s = std::get_if<OrderStatus>(&m)) {
                push(*s);
                return s->is_terminal();
            }
            if (auto* e = std::get_if<ErrorMessage>(&m)) {
                push(*e);
                return !e->is_notice();
            }
            return false;
        },
        [order_id](Router& r, Route route) { return r.add_cancel(order_id, std::move(route)); },
        std::optional(requests::cancel_order(connection_->server_version(), order_id,
                                             manual_order_cancel_time)),
        [order_id](Router& r, Router::Token token) -> std::optional<Result<std::string>> {
            r.remove_cancel(order_id, token);
            return std::nullopt;
        },
        RouteOptions{.urgency = Urgency::Urgent});
}

Result<Subscription<ContractDescription>> Client::req_matching_symbols(std::string_view pattern) {
    const int version = connection_->server_version();
    if (version < requests::kMinVersionMatchingSymbols)
        return std::unexpected(
            too_old("symbol search", requests::kMinVersionMatchingSymbols, version));
    return open_request<ContractDescription>(
        connection_,
        [](const Incoming& m, auto push) {
            auto* samples = std::get_if<messages::SymbolSamples>(&m);
            if (!samples) return false;
            for (const auto& d : samples->descriptions) push(d);
            return true;  // one message answers the request
        },
        [&](int id) { return requests::req_matching_symbols(id, pattern); }, no_cancel);
}

Result<Subscription<ContractDetails>> Client::req_contract_details(const Contract& contract) {
    const int version = connection_->server_version();
    return open_request<ContractDetails>(
        connection_,
        [](const Incoming& m, auto push) {
            if (auto* d = std::get_if<messages::ContractData>(&m)) push(d->details);
            return std::holds_alternative<messages::ContractDataEnd>(m);
        },
        [&](int id) { return requests::req_contract_data(version, id, contract); }, no_cancel);
}

Status Client::req_market_data_type(MarketDataType type) {
    auto payload = requests::req_market_data_type(type);
    if (!payload) return std::unexpected(payload.error());
    return connection_->send(*payload);
}

Result<Subscription<MarketDataItem>> Client::req_mkt_data(
    const Contract& contract, const requests::MarketDataRequest& options) {
    const int version = connection_->server_version();
    return open_request<MarketDataItem>(
        connection_,
        [](const Incoming& m, auto push) {
            return std::visit(
                [&](const auto& msg) {
                    using M = std::decay_t<decltype(msg)>;
                    if constexpr (std::is_constructible_v<MarketDataItem, M>) {
                        push(msg);
                        if constexpr (std::is_same_v<M, ErrorMessage>) return ends_market_data(msg);
                    }
                    return false;
                },
                m);
        },
        [&](int id) { return requests::req_mkt_data(version, id, contract, options); },
        [](int id) { return std::optional(requests::cancel_mkt_data(id)); },
        RouteOptions{.takes_errors = true});
}

}  // namespace corvane::tws
