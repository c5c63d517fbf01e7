#include "tws/records.h"

#include <fmt/format.h>

#include "tws/codec.h"

namespace corvane::tws {

Contract Contract::us_stock(std::string symbol) {
    Contract c;
    c.symbol = std::move(symbol);
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

bool OrderStatus::is_terminal() const {
    return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" ||
           status == "Inactive";
}

std::vector<std::string> ContractDetails::trading_hours_entries() const {
    return split_list(trading_hours, ';');
}

bool ErrorMessage::is_notice() const {
    if (code >= 2100 && code <= 2199) return true;  // farm status and order warnings
    if (code >= 1100 && code <= 1102) return true;  // TWS's own link to IB lost / restored
    switch (code) {
        case 1300:   // API port changed
        case 399:    // order message warning
        case 404:    // shares for a short sale being located
        case 10167:  // delayed market data shown
        case 10349:  // order TIF set to DAY by the order preset
            return true;
        default:
            return false;
    }
}

std::string ErrorMessage::display() const {
    return fmt::format("TWS error {} (id {}): {}", code, id, text);
}

bool ends_market_data(const ErrorMessage& e) {
    if (e.is_notice()) return false;
    switch (e.code) {
        case 10090:  // part of the requested data is not subscribed; the rest streams
        case 10091:  // part of it needs an API subscription; the rest streams
        case 10197:  // no data while a competing live session runs; the line stays
            return false;
        default:
            return true;
    }
}

}  // namespace corvane::tws
