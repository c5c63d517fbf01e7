#include "ibkr/handle.h"

#include <utility>

#include <fmt/format.h>

#include "ibkr/failure.h"
#include "ibkr/snapshots.h"
#include "util/diag.h"

namespace corvane::ibkr {

IbkrHandle::IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client,
                       std::string account, std::chrono::milliseconds snapshot_idle_limit,
                       SessionClientIds ids, std::chrono::milliseconds order_timeout,
                       std::chrono::milliseconds close_linger)
    : shutdown_(std::move(shutdown)),
      snapshot_idle_limit_(snapshot_idle_limit),
      ids_(std::move(ids)),
      order_timeout_(order_timeout),
      close_linger_(close_linger),
      client_(std::move(client)),
      account_(std::move(account)) {
    if (ids_.current == 0 && client_) ids_.current = client_->client_id();
}

void IbkrHandle::know_orders(const OrderTable& table) {
    std::unordered_map<int, int> owners;
    for (const auto& [order_id, client_id] : table.earlier_orders()) owners[order_id] = client_id;
    std::lock_guard lock(owners_mutex_);
    earlier_owners_.swap(owners);
}

std::optional<Error> IbkrHandle::other_client_refusal_of(OrderChange change, int order_id,
                                                         const Order* order) const {
    std::optional<int> placed_under;
    if (order && order->otherClientId) placed_under = *order->otherClientId;
    if (!placed_under) {
        std::lock_guard lock(owners_mutex_);
        if (const auto it = earlier_owners_.find(order_id); it != earlier_owners_.end()) placed_under = it->second;
    }
    if (!placed_under) return std::nullopt;
    return other_client_refusal(change, order_id, *placed_under, ids_);
}

Result<std::shared_ptr<tws::Client>> IbkrHandle::client() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) return std::unexpected(Error::not_connected("IBKR client disconnected"));
    return client_;
}

std::optional<std::int32_t> IbkrHandle::next_order_id() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) return std::nullopt;
    return client_->peek_next_order_id();
}

bool IbkrHandle::connected() const {
    std::lock_guard lock(client_mutex_);
    return client_ && client_->is_connected();
}

std::string IbkrHandle::account() const {
    std::shared_lock lock(account_mutex_);
    return account_;
}

Status IbkrHandle::switch_account(std::string_view account_id) {
    std::string next(account_id);
    {
        std::unique_lock lock(account_mutex_);
        account_.swap(next);
    }
    if (next != account_id) quotes_->renew();  // `next` now holds the previous account
    return {};
}

Status IbkrHandle::watch_quotes(const std::vector<std::string>& symbols) {
    if (auto client = this->client(); !client) return std::unexpected(client.error());
    quotes_->set(symbols);
    return {};
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    return request_position_list(std::move(*client), account(), snapshot_idle_limit_);
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto table = request_open_orders(std::move(*client), snapshot_idle_limit_, ids_.earlier);
    if (!table) return std::unexpected(table.error());
    know_orders(*table);
    return table->orders();
}

void IbkrHandle::disconnect() {
    util::diag("[ibkr] disconnect: setting shutdown flag");
    shutdown_->store(true);
    std::shared_ptr<tws::Client> taken;
    {
        std::lock_guard lock(client_mutex_);
        taken = std::move(client_);
        client_.reset();
    }
    if (!taken) {
        util::diag("[ibkr] disconnect: client already gone");
        return;
    }
    // Outside the lock. Closing with replies unread would reset the connection and TWS would
    // drop what it had not read yet: stop writing, read until TWS closes or the linger ends.
    taken->close_gracefully(close_linger_);
    taken.reset();
    util::diag("[ibkr] disconnect: client dropped, subscriptions will unblock");
}

}  // namespace corvane::ibkr
