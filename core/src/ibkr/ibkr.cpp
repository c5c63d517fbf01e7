#include "ibkr/ibkr.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ibkr/completed_orders.h"
#include "ibkr/failure.h"
#include "ibkr/handle.h"
#include "ibkr/snapshots.h"
#include "ibkr/streamer.h"
#include "ibkr/types.h"
#include "state.h"
#include "tws/client.h"
#include "util/diag.h"

namespace corvane::ibkr {

std::atomic<std::int32_t> CLIENT_ID_OFFSET{0};

namespace {

constexpr std::string_view kDefaultAddress = "127.0.0.1:4002";
constexpr std::int32_t kDefaultClientId = 2001;

// Wraps instead of overflowing when a configured id near the 32-bit limit meets the offset.
std::int32_t next_client_id(std::int32_t configured) {
    const std::int32_t offset = CLIENT_ID_OFFSET.fetch_add(1);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(configured) +
                                     static_cast<std::uint32_t>(offset));
}

// The configured account when TWS manages it, else the first managed one.
const std::string& choose_account(const std::vector<std::string>& managed,
                                  const std::optional<std::string>& preferred) {
    if (preferred)
        for (const auto& code : managed)
            if (code == *preferred) return code;
    return managed.front();
}

// The managed accounts, the current one with its base currency once the summary named it.
void apply_accounts(AppState& state, const std::vector<std::string>& managed,
                    const std::string& current, const std::optional<std::string>& base_currency) {
    const auto account = [&](const std::string& code) {
        Account a = types::account_from_ibkr(code);
        if (code == current && base_currency) a.currency = base_currency;
        return a;
    };
    std::vector<Account> accounts;
    accounts.reserve(managed.size());
    for (const auto& code : managed) accounts.push_back(account(code));
    state.apply(events::Accounts{std::move(accounts), account(current)});
}

// A snapshot that failed fails the connect: an account shown empty for want of an answer
// reads as an account without positions or orders.
Error snapshot_failed(std::string_view what, const Error& error) {
    return failure(fmt::format("Failed to fetch {}: {}", what, error.message()));
}

// The first snapshot of the account into the state; returns the open orders of every account,
// which the order stream keeps current from then on.
Result<OrderTable> apply_snapshot(AppState& state, const std::shared_ptr<tws::Client>& client,
                                  const std::vector<std::string>& managed,
                                  const std::string& account, std::chrono::milliseconds idle_limit,
                                  const std::vector<int>& earlier_own_ids) {
    auto positions = request_position_list(client, account, idle_limit);
    if (!positions) return std::unexpected(snapshot_failed("positions", positions.error()));
    if (!positions->empty()) state.apply(events::Positions{account, std::move(*positions)});
    auto orders = request_open_orders(client, idle_limit, earlier_own_ids);
    if (!orders) return std::unexpected(snapshot_failed("open orders", orders.error()));
    if (auto listed = orders->orders(account); !listed.empty())
        state.apply(events::Orders{account, std::move(listed)});
    auto summary = request_account_summary(client, account, idle_limit);
    if (!summary) return std::unexpected(snapshot_failed("the account summary", summary.error()));
    if (summary->metrics)
        state.apply(events::AccountMetrics{account, std::move(*summary->metrics)});
    // The same current account again, now in its own currency: the lists stay.
    if (summary->base_currency) apply_accounts(state, managed, account, summary->base_currency);
    return orders;
}

MarketDataSettings market_data_settings(const IbkrConfig& config) {
    MarketDataSettings settings;
    switch (config.market_data_type) {
        case IbkrMarketDataType::Live: settings.type = tws::MarketDataType::Live; break;
        case IbkrMarketDataType::Frozen: settings.type = tws::MarketDataType::Frozen; break;
        case IbkrMarketDataType::Delayed: settings.type = tws::MarketDataType::Delayed; break;
        case IbkrMarketDataType::DelayedFrozen:
            settings.type = tws::MarketDataType::DelayedFrozen;
            break;
    }
    settings.max_lines = config.max_market_data_lines;
    return settings;
}

}  // namespace

std::string_view connect_failure_hint(std::string_view error_text) {
    if (error_text.find("fill whole buffer") != std::string_view::npos ||
        error_text.find("connection reset") != std::string_view::npos ||
        error_text.find("TWS error 326 ") != std::string_view::npos)
        return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or "
               "handshake failed). Check that TWS is running and API connections are enabled.";
    if (error_text.find("Connection refused") != std::string_view::npos ||
        error_text.find("No connection") != std::string_view::npos)
        return " \u2014 is TWS/Gateway running and accepting API connections?";
    return "";
}

std::string_view gateway_address(const BrokerConfig& broker) {
    return broker.gateway_address ? std::string_view(*broker.gateway_address) : kDefaultAddress;
}

Result<BrokerSession> connect(const Config& config) {
    return connect_with_snapshot_limit(config, kSnapshotIdleLimit);
}

Result<BrokerSession> connect_with_snapshot_limit(const Config& config,
                                                  std::chrono::milliseconds snapshot_idle_limit) {
    const std::string address(gateway_address(config.broker));
    const std::int32_t client_id = config.broker.exact_client_id
                                       ? *config.broker.exact_client_id
                                       : next_client_id(config.broker.client_id.value_or(kDefaultClientId));
    util::diag("[ibkr] connecting to {} with client_id={}", address, client_id);

    tws::ConnectOptions options;
    // TWS's notices about its link to IB and undecodable messages always reach the user.
    options.on_diagnostic = [](const std::string& line) { util::diag("[ibkr] {}", line); };
    auto connected = tws::Client::connect(address, client_id, options);
    if (!connected) {
        const std::string& text = connected.error().message();
        return std::unexpected(Error::io(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}",
                                                   address, client_id, text,
                                                   connect_failure_hint(text))));
    }
    std::shared_ptr<tws::Client> client = std::move(*connected);
    // The layer's earlier sessions used the ids below the floor, whatever TWS offers now.
    if (config.broker.order_id_floor) client->raise_next_order_id(*config.broker.order_id_floor);
    std::vector<int> earlier_own_ids;
    for (const std::int32_t id : config.broker.own_client_ids)
        if (id != client_id) earlier_own_ids.push_back(id);
    util::diag("[ibkr] connected successfully (server_version={})",
               client->server_version());

    auto managed = client->managed_accounts();
    if (!managed)
        return std::unexpected(
            failure(fmt::format("Failed to get managed accounts: {}", managed.error().message())));
    if (managed->empty()) return std::unexpected(failure("No managed accounts returned by TWS"));

    const std::string account = choose_account(*managed, config.account.id);
    AppState state;
    apply_accounts(state, *managed, account, std::nullopt);

    // The guard runs before anything else is asked of TWS.
    if (!config.account.allow_live && state.current_account && !state.current_account->is_paper())
        return std::unexpected(Error::live_account_guard(state.current_account->id,
                                                         state.current_account->paperMoney));

    auto orders = apply_snapshot(state, client, *managed, account, snapshot_idle_limit, earlier_own_ids);
    if (!orders) return std::unexpected(orders.error());

    auto order_updates = client->order_updates();
    if (!order_updates)
        return std::unexpected(failure(
            fmt::format("Failed to start order update stream: {}", order_updates.error().message())));
    auto pnl = client->req_pnl(account, "");
    if (!pnl)
        return std::unexpected(
            failure(fmt::format("Failed to start P&L stream: {}", pnl.error().message())));

    state.connection_status = "Connected";
    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    const std::chrono::milliseconds order_timeout(
        config.broker.order_timeout_ms.value_or(kDefaultOrderTimeoutMs));
    // Every reconnect of the layer asks for its first session's id first.
    const int first_client_id = config.broker.own_client_ids.empty() ? client_id : config.broker.own_client_ids.front();
    auto handle = std::make_shared<IbkrHandle>(
        shutdown, std::move(client), account, snapshot_idle_limit,
        SessionClientIds{.current = client_id, .earlier = std::move(earlier_own_ids), .first = first_client_id},
        order_timeout);
    handle->know_orders(*orders);
    // After the order stream is open, so a fill is either in the answer or on the stream (or
    // both: the book keeps it once). A fresh session after a reconnect asks again: fills made
    // while the link was down are in the answer.
    if (auto c = handle->client()) fetch_executions(*c, handle->fill_book(), handle->snapshot_idle_limit());
    if (auto fills = handle->fill_book().all(); !fills.empty()) state.apply(events::Fills{std::move(fills)});
    // Orders that ended while no session was open are in neither list above.
    std::vector<Order> finished;
    if (auto c = handle->client()) finished = fetch_completed_orders(*c, handle->snapshot_idle_limit());
    auto streamer = std::make_unique<IbkrStreamer>(std::move(*order_updates), std::move(*pnl),
                                                   handle, std::move(shutdown), std::move(*orders));
    streamer->set_market_data(market_data_settings(config.ibkr));
    return BrokerSession{.state = std::move(state), .handle = std::move(handle), .streamer = std::move(streamer),
                         .client_id = client_id, .finished_orders = std::move(finished)};
}

}  // namespace corvane::ibkr
