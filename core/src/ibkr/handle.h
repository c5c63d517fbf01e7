#pragma once
// IbkrHandle: the request side of an IBKR session. Shared between the front end and the stream
// threads; each call copies the client pointer and the account text under their own locks and
// then works without holding any lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "broker.h"
#include "tws/client.h"

namespace corvane::ibkr {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

class IbkrHandle final : public BrokerHandle {
public:
    // `client` may be null: the handle is then disconnected from the start.
    IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account);

    // The client for one request, or "IBKR client disconnected" once disconnect() took it.
    Result<std::shared_ptr<tws::Client>> client() const;
    // A copy of the current account code.
    std::string account() const;
    const ShutdownFlag& shutdown_flag() const { return shutdown_; }

    Result<std::string> place_order(std::string_view symbol, std::string_view side,
                                    double quantity, std::string_view order_type,
                                    std::optional<double> price, std::string_view time_in_force,
                                    std::optional<std::string_view> position_effect,
                                    std::optional<std::string_view> instrument_id) override;
    Result<std::string> cancel_order(std::string_view account_id,
                                     std::string_view order_chain_id) override;
    Result<std::string> close_position(std::string_view position_code,
                                       std::string_view symbol) override;
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    Status switch_account(std::string_view account_id) override;
    Result<std::vector<Position>> get_positions() override;
    Result<std::vector<Order>> get_orders() override;
    std::string broker_name() const override { return "ibkr"; }
    void disconnect() override;

private:
    ShutdownFlag shutdown_;
    mutable std::mutex client_mutex_;
    std::shared_ptr<tws::Client> client_;  // null once disconnected
    mutable std::shared_mutex account_mutex_;
    std::string account_;
};

}  // namespace corvane::ibkr
