#include "orders/order_check.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "util/debug.h"
#include "util/utf8.h"

namespace corvane::orders {

namespace {

Error refused(std::string message) { return Error::config(std::move(message)); }

// A value as the user typed it, quoted and escaped, and cut so a 10 KB symbol stays readable.
std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 40;
    if (text.size() <= kShown) return util::debug_text(text);
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}... ({} bytes)", util::debug_text(text.substr(0, cut)), text.size());
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

Status check_price(std::string_view name, std::optional<double> price) {
    if (!price) return {};
    if (!std::isfinite(*price) || *price <= 0) {
        return std::unexpected(refused(fmt::format("Invalid {}: {} (must be a finite number above 0)",
                                                   name, util::debug_f64(*price))));
    }
    return {};
}

// Which prices the order type takes: LIMIT a limit, STOP a stop (in `price`), STOP_LIMIT both.
Status check_prices_for_type(const OrderArgs& a) {
    const std::string_view type = a.order_type;
    if (type == "MARKET") {
        if (a.price) return std::unexpected(refused("A MARKET order takes no price"));
        if (a.stop_price) return std::unexpected(refused("A MARKET order takes no stop price"));
        return {};
    }
    if (type == "LIMIT" || type == "STOP_LIMIT") {
        if (!a.price) return std::unexpected(refused(fmt::format("Limit price required for {} orders", type)));
        if (auto ok = check_price("limit price", a.price); !ok) return ok;
    }
    if (type == "LIMIT" && a.stop_price) {
        return std::unexpected(refused("A LIMIT order takes no stop price"));
    }
    if (type == "STOP") {
        if (!a.price) return std::unexpected(refused("Stop price required for STOP orders"));
        if (a.stop_price) {
            return std::unexpected(refused("A STOP order takes its stop price as the price"));
        }
        return check_price("stop price", a.price);
    }
    if (type == "STOP_LIMIT") {
        if (!a.stop_price) return std::unexpected(refused("Stop price required for STOP_LIMIT orders"));
        return check_price("stop price", a.stop_price);
    }
    return {};
}

}  // namespace

std::optional<std::string_view> text_problem(std::string_view text, std::size_t max_bytes) {
    if (text.empty()) return "is empty";
    if (text.size() > max_bytes) return "is too long";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = util::next_utf8(text, pos);
        if (!cp) return "is not valid UTF-8";
        if (is_control(*cp)) return "contains a control character";
    }
    if (text.front() == ' ' || text.back() == ' ') return "begins or ends with a blank";
    return std::nullopt;
}

Status check_text(std::string_view field, std::string_view text, std::size_t max_bytes) {
    if (auto problem = text_problem(text, max_bytes)) {
        return std::unexpected(refused(fmt::format("Invalid {} {}: it {}", field, shown(text), *problem)));
    }
    return {};
}

Status check_order(const OrderArgs& a, const BrokerCapabilities& capabilities) {
    if (auto ok = check_text("symbol", a.symbol); !ok) return ok;
    if (a.side != "BUY" && a.side != "SELL") {
        return std::unexpected(refused(fmt::format("Invalid side: {} (expected BUY or SELL)", shown(a.side))));
    }
    if (!contains(capabilities.order_types, a.order_type)) {
        // A plain word is shown as is, so the text reads as it always has for STOP on IBKR.
        const std::string type = text_problem(a.order_type) ? shown(a.order_type) : std::string(a.order_type);
        return std::unexpected(refused(fmt::format("Unsupported order type: {}", type)));
    }
    if (!contains(capabilities.time_in_force, a.time_in_force)) {
        return std::unexpected(refused(fmt::format("Unsupported time in force: {} (this broker takes {})",
                                                   shown(a.time_in_force),
                                                   fmt::join(capabilities.time_in_force, ", "))));
    }
    if (!std::isfinite(a.quantity) || a.quantity <= 0 || a.quantity > kMaxQuantity) {
        return std::unexpected(refused(fmt::format(
            "Invalid quantity: {} (must be a finite number above 0 and at most 1e9)",
            util::debug_f64(a.quantity))));
    }
    if (auto ok = check_prices_for_type(a); !ok) return ok;
    if (a.position_effect && !a.position_effect->empty()) {
        if (auto ok = check_text("position effect", *a.position_effect); !ok) return ok;
    }
    if (a.instrument_id && !a.instrument_id->empty()) {
        if (auto ok = check_text("instrument id", *a.instrument_id); !ok) return ok;
    }
    return {};
}

}  // namespace corvane::orders
