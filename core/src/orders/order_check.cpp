#include "orders/order_check.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "util/debug.h"
#include "util/utf8.h"

namespace corvane::orders {

namespace {

Status refused(std::string message) { return std::unexpected(Error::refused(std::move(message))); }

// A value as the user typed it, quoted and escaped, and cut so a 10 KB symbol stays readable.
std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 40;
    if (text.size() <= kShown) return util::debug_text(text);
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}... ({} bytes)", util::debug_text(text.substr(0, cut)), text.size());
}

template <class T>
bool contains(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

Status check_price(std::string_view name, std::optional<double> price) {
    if (!price) return {};
    if (!std::isfinite(*price) || *price <= 0)
        return refused(fmt::format("Invalid {}: {} (must be a finite number above 0)", name,
                                   util::debug_f64(*price)));
    return {};
}

// Which prices each type takes: `needs` must be there, the others must not.
struct PriceRule {
    bool limit = false;
    bool stop = false;  // a trailing order may carry an initial stop price
    bool trail = false;
};

PriceRule rule_for(OrderType type) {
    switch (type) {
        case OrderType::Market: return {};
        case OrderType::Limit: return {.limit = true, .stop = false, .trail = false};
        case OrderType::Stop: return {.limit = false, .stop = true, .trail = false};
        case OrderType::StopLimit: return {.limit = true, .stop = true, .trail = false};
        case OrderType::TrailingStop: return {.limit = false, .stop = false, .trail = true};
        case OrderType::TrailingStopLimit: return {.limit = true, .stop = false, .trail = true};
    }
    return {};
}

bool is_trailing(OrderType type) {
    return type == OrderType::TrailingStop || type == OrderType::TrailingStopLimit;
}

Status check_prices_for_type(const OrderRequest& r) {
    const std::string_view type = order_type_text(r.type);
    const PriceRule rule = rule_for(r.type);
    const std::string_view limit_name =
        r.type == OrderType::TrailingStopLimit ? "limit offset" : "limit price";
    if (rule.limit && !r.limit_price)
        return refused(fmt::format("Invalid limit price: required for {} orders", type));
    if (!rule.limit && r.limit_price)
        return refused(fmt::format("Invalid limit price: a {} order takes none", type));
    if (rule.stop && !r.stop_price)
        return refused(fmt::format("Invalid stop price: required for {} orders", type));
    // A trailing order's stop price is its optional initial stop.
    if (!rule.stop && !is_trailing(r.type) && r.stop_price)
        return refused(fmt::format("Invalid stop price: a {} order takes none", type));
    const bool trail = r.trail_amount || r.trail_percent;
    if (!rule.trail && trail)
        return refused(fmt::format("Invalid trail: a {} order takes none", type));
    if (rule.trail && !trail)
        return refused(fmt::format("Invalid trail: a {} order needs a trail amount or percent", type));
    if (r.trail_amount && r.trail_percent)
        return refused("Invalid trail: give a trail amount or a trail percent, not both");
    if (auto ok = check_price(limit_name, r.limit_price); !ok) return ok;
    if (auto ok = check_price("stop price", r.stop_price); !ok) return ok;
    if (auto ok = check_price("trail amount", r.trail_amount); !ok) return ok;
    if (auto ok = check_price("trail percent", r.trail_percent); !ok) return ok;
    if (r.trail_percent && *r.trail_percent >= 100)
        return refused(fmt::format("Invalid trail percent: {} (must be below 100)",
                                   util::debug_f64(*r.trail_percent)));
    return {};
}

// The price an entry is expected to fill at, when the type says one.
std::optional<double> entry_price(const OrderRequest& r) {
    switch (r.type) {
        case OrderType::Limit:
        case OrderType::StopLimit: return r.limit_price;
        case OrderType::Stop: return r.stop_price;
        default: return std::nullopt;
    }
}

// A buy's take-profit sells above the entry and its stop-loss below; a sell's the other way.
Status check_attached(const OrderRequest& r, const BrokerCapabilities& capabilities) {
    const AttachedLegs& legs = r.attached;
    if (legs.empty()) return {};
    if (!capabilities.brackets)
        return refused("Invalid attached orders: this broker takes no attached take-profit or stop-loss");
    if (is_trailing(r.type))
        return refused(fmt::format("Invalid attached orders: a {} entry takes none", order_type_text(r.type)));
    if (auto ok = check_price("take-profit price", legs.take_profit); !ok) return ok;
    if (auto ok = check_price("stop-loss price", legs.stop_loss); !ok) return ok;
    const bool buy = r.side == Side::Buy;
    const auto above = [&](double a, double b) { return buy ? a > b : a < b; };
    const std::string_view side = buy ? "above" : "below";
    const std::string_view other = buy ? "below" : "above";
    if (legs.take_profit && legs.stop_loss && !above(*legs.take_profit, *legs.stop_loss))
        return refused(fmt::format("Invalid take-profit price: {} must be {} the stop-loss {}",
                                   util::debug_f64(*legs.take_profit), side,
                                   util::debug_f64(*legs.stop_loss)));
    if (const auto entry = entry_price(r)) {
        if (legs.take_profit && !above(*legs.take_profit, *entry))
            return refused(fmt::format("Invalid take-profit price: {} must be {} the entry {}",
                                       util::debug_f64(*legs.take_profit), side,
                                       util::debug_f64(*entry)));
        if (legs.stop_loss && !above(*entry, *legs.stop_loss))
            return refused(fmt::format("Invalid stop-loss price: {} must be {} the entry {}",
                                       util::debug_f64(*legs.stop_loss), other,
                                       util::debug_f64(*entry)));
    }
    return {};
}

Status check_optional_text(std::string_view field, const std::optional<std::string>& text,
                           std::size_t max_bytes) {
    if (!text || text->empty()) return {};
    return check_text(field, *text, max_bytes);
}

Status check_quantity(double quantity) {
    if (!std::isfinite(quantity) || quantity <= 0 || quantity > kMaxQuantity)
        return refused(fmt::format(
            "Invalid quantity: {} (must be a finite number above 0 and at most 1e9)",
            util::debug_f64(quantity)));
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
    if (auto problem = text_problem(text, max_bytes))
        return refused(fmt::format("Invalid {} {}: it {}", field, shown(text), *problem));
    return {};
}

Status check_order(const OrderRequest& r, const BrokerCapabilities& capabilities) {
    if (!r.account_id.empty())
        if (auto ok = check_text("account id", r.account_id, kMaxIdBytes); !ok) return ok;
    if (auto ok = check_text("symbol", r.symbol); !ok) return ok;
    if (!contains(capabilities.order_types, r.type))
        return refused(fmt::format("Unsupported order type: {}", order_type_text(r.type)));
    if (!contains(capabilities.time_in_force, r.time_in_force)) {
        std::vector<std::string_view> offered;
        for (const TimeInForce tif : capabilities.time_in_force) offered.push_back(time_in_force_text(tif));
        return refused(fmt::format("Unsupported time in force: {} (this broker takes {})",
                                   time_in_force_text(r.time_in_force), fmt::join(offered, ", ")));
    }
    if (auto ok = check_quantity(r.quantity); !ok) return ok;
    if (auto ok = check_prices_for_type(r); !ok) return ok;
    if (r.time_in_force == TimeInForce::Gtd && !r.good_till)
        return refused("Invalid good-till date: required for GTD orders");
    if (r.time_in_force != TimeInForce::Gtd && r.good_till)
        return refused("Invalid good-till date: only GTD orders take one");
    if (r.good_till)
        if (auto ok = check_text("good-till date", *r.good_till); !ok) return ok;
    if (auto ok = check_optional_text("position effect", r.position_effect, kMaxSymbolBytes); !ok) return ok;
    if (auto ok = check_optional_text("instrument id", r.instrument_id, kMaxSymbolBytes); !ok) return ok;
    if (!r.client_ref.empty())
        if (auto ok = check_text("client reference", r.client_ref, kMaxIdBytes); !ok) return ok;
    return check_attached(r, capabilities);
}

Status check_changes(const OrderChanges& changes, const OrderRequest& changed,
                     const BrokerCapabilities& capabilities) {
    if (changes.empty()) return refused("Invalid change: nothing to change");
    return check_order(changed, capabilities);
}

}  // namespace corvane::orders
