#include "hotkeys.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "orders/guards.h"

namespace corvane::tui {

namespace {

std::optional<HotkeyAction> action_named(std::string_view name) {
    if (name == "limit_buy") return HotkeyAction::LimitBuy;
    if (name == "limit_sell") return HotkeyAction::LimitSell;
    if (name == "close_position") return HotkeyAction::ClosePosition;
    if (name == "close_half") return HotkeyAction::CloseHalf;
    if (name == "flatten") return HotkeyAction::Flatten;
    if (name == "nudge_up") return HotkeyAction::NudgeUp;
    if (name == "nudge_down") return HotkeyAction::NudgeDown;
    return std::nullopt;
}

bool positive(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

}  // namespace

const Hotkey* HotkeyTable::find(const Key& key) const {
    for (const Hotkey& h : hotkeys) {
        if (h.key == key) return &h;
    }
    return nullptr;
}

HotkeyTable bind_hotkeys(const std::vector<HotkeyBinding>& bindings, const std::vector<Key>& reserved) {
    HotkeyTable table;
    for (const HotkeyBinding& b : bindings) {
        const auto action = action_named(b.action);
        if (!action) {
            table.problems.push_back(fmt::format("hotkey {}: unknown action \"{}\", ignored", b.key, b.action));
            continue;
        }
        const auto key = parse_chord(b.key);
        if (!key) {
            table.problems.push_back(fmt::format("hotkey {}: cannot be typed ({}), ignored", b.key, key.error()));
            continue;
        }
        if (std::ranges::find(reserved, *key) != reserved.end()) {
            table.problems.push_back(fmt::format("hotkey {}: the screen uses this key, ignored", b.key));
            continue;
        }
        if (table.find(*key)) {
            table.problems.push_back(fmt::format("hotkey {}: key already bound, ignored", b.key));
            continue;
        }
        const bool limit = *action == HotkeyAction::LimitBuy || *action == HotkeyAction::LimitSell;
        if (limit && !positive(b.quantity)) {
            table.problems.push_back(fmt::format("hotkey {}: {} needs a positive quantity, ignored", b.key, b.action));
            continue;
        }
        if (b.price_offset && !std::isfinite(*b.price_offset)) {
            table.problems.push_back(fmt::format("hotkey {}: price_offset is not a number, ignored", b.key));
            continue;
        }
        table.hotkeys.push_back({*key, b.key, *action, b.quantity, b.price_offset, b.ticks.value_or(1)});
    }
    return table;
}

std::expected<orders::OrderRequest, std::string> hotkey_limit_order(const Hotkey& hotkey, std::string_view symbol,
                                                            const std::optional<PriceQuote>& quote,
                                                            const Instrument* instrument) {
    const bool buy = hotkey.action == HotkeyAction::LimitBuy;
    const std::optional<double> best = !quote ? std::nullopt : buy ? quote->ask : quote->bid;
    if (!best) {
        return std::unexpected(fmt::format("{}: no {} for {} yet, nothing sent", hotkey.chord,
                                           buy ? "ask" : "bid", symbol));
    }
    const double offset = hotkey.price_offset.value_or(0.0);
    orders::OrderRequest order;
    order.symbol = instrument && instrument->symbol ? *instrument->symbol : std::string(symbol);
    order.side = buy ? orders::Side::Buy : orders::Side::Sell;
    order.quantity = hotkey.quantity.value_or(0.0);
    order.type = orders::OrderType::Limit;
    order.limit_price = orders::round_price(buy ? *best + offset : *best - offset, instrument);
    if (instrument) order.instrument_id = instrument->id;
    return order;
}

double half_in_steps(double quantity, double step) {
    const double whole = std::fabs(quantity);
    if (!(step > 0) || !std::isfinite(step)) step = 1.0;
    // The small epsilon keeps 3.0 / 1.0 from flooring to 2 on a representation error.
    const double steps = std::floor(whole / 2.0 / step + 1e-9);
    const double half = std::max(steps, 1.0) * step;
    return std::min(half, whole);
}

std::expected<orders::OrderRequest, std::string> close_half_order(const Position& position,
                                                          const Instrument* instrument) {
    const std::string symbol = position.symbol.value_or("?");
    if (!position.quantity || *position.quantity == 0 || !std::isfinite(*position.quantity))
        return std::unexpected(fmt::format("{}: the position has no quantity, nothing sent", symbol));
    if (!position.symbol) return std::unexpected("the position has no symbol, nothing sent");
    const double step = instrument && instrument->quantityIncrement ? *instrument->quantityIncrement : 1.0;
    orders::OrderRequest order;
    order.symbol = *position.symbol;
    order.side = *position.quantity > 0 ? orders::Side::Sell : orders::Side::Buy;
    order.quantity = half_in_steps(*position.quantity, step);
    if (instrument && instrument->quantityPrecision) {
        const double scale = std::pow(10.0, std::clamp(*instrument->quantityPrecision, 0, 12));
        order.quantity = std::round(order.quantity * scale) / scale;
    }
    order.type = orders::OrderType::Market;
    order.position_effect = "CLOSING";
    if (position.positionKey) order.instrument_id = position.positionKey->instrumentId;
    return order;
}

std::optional<double> nudged_price(double price, std::int64_t ticks, const Instrument* instrument) {
    const bool has_tick = instrument && instrument->priceIncrement && std::isfinite(*instrument->priceIncrement) &&
                          *instrument->priceIncrement >= 1e-8;
    const double tick = has_tick ? *instrument->priceIncrement : 0.01;
    const double moved = orders::round_price(price + static_cast<double>(ticks) * tick, has_tick ? instrument : nullptr);
    if (!(moved > 0)) return std::nullopt;
    return moved;
}

}  // namespace corvane::tui
