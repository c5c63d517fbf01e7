/*
 * Supplies the default behaviour of BrokerHandle and BrokerStreamer, so a back end overrides just
 * what it supports. The simple defaults succeed and do nothing or answer empty lists.
 * close_holding does real work: it checks the position, then goes through the back end's own
 * close_position or place_order.
 */
#include "broker.h"

#include <cmath>

#include <fmt/format.h>

namespace corvane {

Status BrokerHandle::subscribe_quotes(const std::vector<std::string>&) { return {}; }
Result<std::vector<Position>> BrokerHandle::get_positions() { return std::vector<Position>{}; }
Result<std::vector<Order>> BrokerHandle::get_orders() { return std::vector<Order>{}; }
Status BrokerHandle::request_order_history(std::int64_t, std::int64_t) { return {}; }
void BrokerHandle::disconnect() {}
Status BrokerHandle::keep_alive() { return {}; }
void BrokerStreamer::watch_link(LinkWatch) {}

// The flags not named here keep their false from the struct, which matches the empty defaults
// above.
BrokerCapabilities BrokerHandle::capabilities() const {
    return {.order_types = {"MARKET", "LIMIT"}, .time_in_force = {"DAY", "GTC"}};
}

Status BrokerHandle::watch_quotes(const std::vector<std::string>& symbols) {
    return subscribe_quotes(symbols);
}

Result<std::string> BrokerHandle::close_holding(const Position& position,
                                                std::optional<double> quantity) {
    if (!position.symbol) return std::unexpected(Error::config("The position has no symbol"));
    const std::string& symbol = *position.symbol;
    // A whole close needs the position code but not the size; a partial close needs the size but
    // not the code.
    if (!quantity) {
        const auto& key = position.positionKey;
        if (!key || !key->positionCode) {
            return std::unexpected(
                Error::config(fmt::format("The position in {} has no position code", symbol)));
        }
        return close_position(*key->positionCode, symbol);
    }
    if (!position.quantity || *position.quantity == 0 || !std::isfinite(*position.quantity)) {
        return std::unexpected(
            Error::config(fmt::format("The position in {} has no quantity", symbol)));
    }
    // Written as a negation so that NaN is refused too.
    if (!(*quantity > 0) || *quantity > std::fabs(*position.quantity)) {
        return std::unexpected(Error::config(fmt::format(
            "Invalid quantity to close: {} (the position in {} is {})", *quantity, symbol,
            std::fabs(*position.quantity))));
    }
    std::optional<std::string_view> instrument_id;
    if (position.positionKey && position.positionKey->instrumentId) {
        instrument_id = *position.positionKey->instrumentId;
    }
    // The sign of the holding picks the side: closing 2 of a position of -3 sends BUY 2, while 4
    // was refused above.
    return place_order(symbol, *position.quantity > 0 ? "SELL" : "BUY", *quantity, "MARKET",
                       std::nullopt, "DAY", "CLOSING", instrument_id);
}

}  // namespace corvane
