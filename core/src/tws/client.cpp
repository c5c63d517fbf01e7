#include "tws/client.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "tws/connection.h"
#include "tws/requests.h"

namespace corvane::tws {

namespace {

using messages::Incoming;

template <class T>
using StatePtr = std::shared_ptr<detail::SubscriptionState<T>>;

template <class T>
StatePtr<T> new_state() {
    return std::make_shared<detail::SubscriptionState<T>>();
}

Error not_connected() { return Error::config("not connected to TWS"); }

Error too_old(std::string_view what, int needed, int have) {
    return Error::config(
        fmt::format("{} needs TWS server version {} (connected: {})", what, needed, have));
}

// Sends a request whose route is already registered; on failure the route is dropped again.
template <class Undo>
Status send_or_undo(Connection& c, const Result<std::string>& payload, Undo undo) {
    Status sent = payload ? c.send(*payload) : Status(std::unexpected(payload.error()));
    if (!sent) undo();
    return sent;
}

// Registers a route under a fresh request id, sends the request that `build(id)` makes and
// returns the subscription. Cancelling it drops the route and, when `cancel(id)` makes a
// message (a request TWS must be told to stop), sends that too.
template <class T, class OnMessage, class Build, class Cancel>
Result<Subscription<T>> open_request(const std::shared_ptr<Connection>& connection,
                                     OnMessage on_message, Build build, Cancel cancel) {
    Connection& c = *connection;
    const int id = c.next_request_id();
    auto state = new_state<T>();
    if (!c.router().add_request(id, make_route(state, std::move(on_message))))
        return std::unexpected(not_connected());
    auto sent = send_or_undo(c, build(id), [&] { c.router().remove_request(id); });
    if (!sent) return std::unexpected(sent.error());
    std::weak_ptr<Connection> weak = connection;
    return Subscription<T>(state, [weak, id, cancel] {
        if (auto conn = weak.lock()) {
            conn->router().remove_request(id);
            if (std::optional<Result<std::string>> payload = cancel(id); payload && *payload)
                (void)conn->send(**payload);
        }
    });
}

// For requests that end by themselves: nothing to tell TWS on cancel.
std::optional<Result<std::string>> no_cancel(int) { return std::nullopt; }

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

bool Client::is_connected() const { return connection_->is_open(); }

int Client::server_version() const { return connection_->server_version(); }

const std::string& Client::connection_time() const { return connection_->connection_time(); }

int Client::client_id() const { return connection_->client_id(); }

Result<std::vector<std::string>> Client::managed_accounts() const {
    if (!connection_->is_open()) return std::unexpected(not_connected());
    return connection_->managed_accounts();
}

int Client::next_order_id() { return connection_->next_order_id(); }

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
    Connection& c = *connection_;
    auto state = new_state<PositionItem>();
    auto route = make_route(state, [](const Incoming& m, auto push) {
        if (auto* row = std::get_if<PositionRow>(&m)) push(*row);
        if (std::holds_alternative<messages::PositionEnd>(m)) push(SnapshotEnd{});
        return false;
    });
    auto token = c.router().add_keyless(Keyless::Positions, std::move(route));
    if (!token) return std::unexpected(not_connected());
    auto sent = send_or_undo(c, requests::req_positions(), [&] {
        c.router().remove_keyless(Keyless::Positions, *token);
    });
    if (!sent) return std::unexpected(sent.error());
    std::weak_ptr<Connection> weak = connection_;
    return Subscription<PositionItem>(state, [weak, token = *token] {
        if (auto conn = weak.lock()) {
            // One position subscription per connection on the TWS side: stop it only when no
            // subscriber is left.
            if (conn->router().remove_keyless(Keyless::Positions, token))
                if (auto payload = requests::cancel_positions()) (void)conn->send(*payload);
        }
    });
}

Result<Subscription<OpenOrdersItem>> Client::req_all_open_orders() {
    Connection& c = *connection_;
    auto state = new_state<OpenOrdersItem>();
    auto route = make_route(state, [](const Incoming& m, auto push) {
        if (auto* o = std::get_if<OpenOrder>(&m)) push(*o);
        if (auto* s = std::get_if<OrderStatus>(&m)) push(*s);
        if (auto* e = std::get_if<ErrorMessage>(&m)) push(*e);
        return std::holds_alternative<messages::OpenOrderEnd>(m);
    });
    auto token = c.router().add_keyless(Keyless::OpenOrders, std::move(route));
    if (!token) return std::unexpected(not_connected());
    auto sent = send_or_undo(c, requests::req_all_open_orders(), [&] {
        c.router().remove_keyless(Keyless::OpenOrders, *token);
    });
    if (!sent) return std::unexpected(sent.error());
    std::weak_ptr<Connection> weak = connection_;
    return Subscription<OpenOrdersItem>(state, [weak, token = *token] {
        if (auto conn = weak.lock()) conn->router().remove_keyless(Keyless::OpenOrders, token);
    });
}

Result<Subscription<OrderUpdate>> Client::order_updates() {
    Connection& c = *connection_;
    auto state = new_state<OrderUpdate>();
    // Takes the message as it comes: moved from when this is its last subscriber.
    auto route = make_route(state, [](auto&& m, auto push) {
        std::visit(
            [&](auto&& msg) {
                using M = std::decay_t<decltype(msg)>;
                if constexpr (std::is_constructible_v<OrderUpdate, M>) push(std::forward<decltype(msg)>(msg));
            },
            std::forward<decltype(m)>(m));
        return false;
    });
    auto token = c.router().add_order_listener(std::move(route));
    if (!token) return std::unexpected(not_connected());
    std::weak_ptr<Connection> weak = connection_;
    return Subscription<OrderUpdate>(state, [weak, token = *token] {
        if (auto conn = weak.lock()) conn->router().remove_order_listener(token);
    });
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
        [](int id) { return std::optional(requests::cancel_pnl(id)); });
}

Status Client::place_order(int order_id, const Contract& contract, const Order& order) {
    Connection& c = *connection_;
    auto payload = requests::place_order(c.server_version(), order_id, contract, order);
    if (!payload) return std::unexpected(payload.error());
    return c.send(*payload);
}

Result<Subscription<CancelReply>> Client::cancel_order(int order_id,
                                                       std::string_view manual_order_cancel_time) {
    Connection& c = *connection_;
    auto payload = requests::cancel_order(c.server_version(), order_id, manual_order_cancel_time);
    if (!payload) return std::unexpected(payload.error());
    auto state = new_state<CancelReply>();
    auto route = make_route(state, [](const Incoming& m, auto push) {
        if (auto* s = std::get_if<OrderStatus>(&m)) {
            push(*s);
            return s->is_terminal();
        }
        if (auto* e = std::get_if<ErrorMessage>(&m)) {
            push(*e);
            return !e->is_notice();
        }
        return false;
    });
    auto token = c.router().add_cancel(order_id, std::move(route));
    if (!token) return std::unexpected(not_connected());
    auto sent = send_or_undo(c, payload, [&] { c.router().remove_cancel(order_id, *token); });
    if (!sent) return std::unexpected(sent.error());
    std::weak_ptr<Connection> weak = connection_;
    return Subscription<CancelReply>(state, [weak, order_id, token = *token] {
        if (auto conn = weak.lock()) conn->router().remove_cancel(order_id, token);
    });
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

}  // namespace corvane::tws
