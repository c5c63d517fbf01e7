// Hotkey bindings and the orders they send: limit prices from the quote, the close-half size.

#include <algorithm>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "hotkeys.h"
#include "key_table.h"
#include "ui.h"

namespace corvane::tui {
namespace {

PriceQuote quote(std::optional<double> bid, std::optional<double> ask) {
    PriceQuote q;
    q.symbol = "AAPL";
    q.bid = bid;
    q.ask = ask;
    return q;
}

Hotkey hotkey(HotkeyAction action, std::optional<double> quantity, std::optional<double> offset) {
    return {Key::character('!'), "Shift+!", action, quantity, offset};
}

TEST(HotkeyLimitOrder, PricesFromTheQuote) {
    Instrument two_decimals;
    two_decimals.id = "3001";
    two_decimals.precision = 2;
    const struct {
        const char* name;
        Hotkey key;
        std::optional<PriceQuote> quote;
        const Instrument* instrument;
        std::string side;
        double quantity;
        double price;
    } cases[] = {
        {"buy at the ask", hotkey(HotkeyAction::LimitBuy, 1.0, std::nullopt), quote(189.40, 189.47), nullptr, "BUY", 1, 189.47},
        {"buy at ask plus offset", hotkey(HotkeyAction::LimitBuy, 2.0, 0.05), quote(189.40, 189.47), &two_decimals, "BUY", 2, 189.52},
        {"sell at bid minus offset", hotkey(HotkeyAction::LimitSell, 1.0, 0.05), quote(189.40, 189.47), &two_decimals, "SELL", 1, 189.35},
        {"sell at the bid without offset", hotkey(HotkeyAction::LimitSell, 3.0, std::nullopt), quote(10.0, 10.5), nullptr, "SELL", 3, 10.0},
        {"buy needs only the ask", hotkey(HotkeyAction::LimitBuy, 1.0, 0.0), quote(std::nullopt, 5.25), nullptr, "BUY", 1, 5.25},
    };
    for (const auto& c : cases) {
        const auto order = hotkey_limit_order(c.key, "AAPL", c.quote, c.instrument);
        ASSERT_TRUE(order.has_value()) << c.name << ": " << order.error();
        EXPECT_EQ(order->symbol, "AAPL") << c.name;
        EXPECT_EQ(orders::side_text(order->side), c.side) << c.name;
        EXPECT_EQ(order->type, orders::OrderType::Limit) << c.name;
        EXPECT_EQ(order->quantity, c.quantity) << c.name;
        ASSERT_TRUE(order->limit_price.has_value()) << c.name;
        EXPECT_EQ(*order->limit_price, c.price) << c.name;  // exactly: rounded to the price precision
        EXPECT_EQ(order->instrument_id, c.instrument ? c.instrument->id : std::nullopt) << c.name;
    }
}

// The price goes to the nearest multiple of the minimum tick the broker reported; without one,
// to the price precision.
TEST(HotkeyLimitOrder, PricesRoundToTheMinimumTick) {
    const auto instrument = [](std::optional<double> tick, std::optional<int> precision) {
        Instrument i;
        i.priceIncrement = tick;
        i.precision = precision;
        return i;
    };
    const struct {
        const char* name;
        Instrument instrument;
        double ask, offset, price;
    } cases[] = {
        {"cent tick", instrument(0.01, std::nullopt), 191.45, 0.02, 191.47},
        {"offset off the tick", instrument(0.01, std::nullopt), 191.45, 0.013, 191.46},
        {"nickel tick", instrument(0.05, 2), 12.35, 0.02, 12.35},
        {"nickel tick, upward", instrument(0.05, 2), 12.35, 0.03, 12.40},
        {"tick wins over the precision", instrument(0.25, 4), 100.0, 0.1, 100.0},
        {"no tick: the precision", instrument(std::nullopt, 1), 100.0, 0.06, 100.1},
        {"a zero tick is no tick", instrument(0.0, 2), 10.0, 0.001, 10.0},
    };
    for (const auto& c : cases) {
        const auto order = hotkey_limit_order(hotkey(HotkeyAction::LimitBuy, 1.0, c.offset), "AAPL",
                                              quote(c.ask - 0.1, c.ask), &c.instrument);
        ASSERT_TRUE(order.has_value()) << c.name;
        EXPECT_EQ(*order->limit_price, c.price) << c.name;
    }
}

TEST(HotkeyLimitOrder, NoQuoteMeansNothingToSend) {
    const struct {
        const char* name;
        HotkeyAction action;
        std::optional<PriceQuote> quote;
        const char* message;
    } cases[] = {
        {"no quote at all", HotkeyAction::LimitBuy, std::nullopt, "Shift+!: no ask for AAPL yet, nothing sent"},
        {"buy without an ask", HotkeyAction::LimitBuy, quote(1.0, std::nullopt), "Shift+!: no ask for AAPL yet, nothing sent"},
        {"sell without a bid", HotkeyAction::LimitSell, quote(std::nullopt, 1.0), "Shift+!: no bid for AAPL yet, nothing sent"},
    };
    for (const auto& c : cases) {
        const auto order = hotkey_limit_order(hotkey(c.action, 1.0, std::nullopt), "AAPL", c.quote, nullptr);
        ASSERT_FALSE(order.has_value()) << c.name;
        EXPECT_EQ(order.error(), c.message) << c.name;
    }
}

TEST(HalfInSteps, RoundsDownToTheStepAndKeepsOneStep) {
    const struct {
        double quantity, step, half;
    } cases[] = {
        {10, 1, 5}, {7, 1, 3}, {3, 1, 1}, {1, 1, 1}, {-9, 1, 4}, {-1, 1, 1},
        {1000, 100, 500}, {1500, 1000, 1000}, {0.3, 0.1, 0.1}, {2.5, 0.5, 1.0},
        {0.4, 1, 0.4},  // less than one step: the whole, never more than held
        {10, 0, 5},     // no usable step: whole units
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(half_in_steps(c.quantity, c.step), c.half, 1e-12) << c.quantity << " step " << c.step;
    }
}

TEST(CloseHalfOrder, OppositeSideMarketOrder) {
    Position pos;
    pos.symbol = "AAPL";
    pos.positionKey = PositionKey{"3001", "77810"};
    Instrument lots;
    lots.quantityIncrement = 100;
    lots.quantityPrecision = 0;
    const struct {
        const char* name;
        double quantity;
        const Instrument* instrument;
        std::string side;
        double half;
    } cases[] = {
        {"long 10, no instrument", 10, nullptr, "SELL", 5},
        {"short 7", -7, nullptr, "BUY", 3},
        {"long 250 in lots of 100", 250, &lots, "SELL", 100},
        {"long 100 in lots of 100", 100, &lots, "SELL", 100},
    };
    for (const auto& c : cases) {
        Position p = pos;
        p.quantity = c.quantity;
        const auto order = close_half_order(p, c.instrument);
        ASSERT_TRUE(order.has_value()) << c.name;
        EXPECT_EQ(orders::side_text(order->side), c.side) << c.name;
        EXPECT_EQ(order->quantity, c.half) << c.name;
        EXPECT_EQ(order->type, orders::OrderType::Market) << c.name;
        EXPECT_EQ(order->limit_price, std::nullopt) << c.name;
        EXPECT_EQ(order->position_effect, "CLOSING") << c.name;
        EXPECT_EQ(order->instrument_id, "3001") << c.name;
    }
    Position flat = pos;
    flat.quantity = 0;
    EXPECT_EQ(close_half_order(flat, nullptr).error(), "AAPL: the position has no quantity, nothing sent");
    flat.quantity = std::nullopt;
    EXPECT_FALSE(close_half_order(flat, nullptr).has_value());
}

TEST(BindHotkeys, DefaultTableBindsAll) {
    const auto table = bind_hotkeys(default_hotkeys(), {Key::character('q')});
    EXPECT_TRUE(table.problems.empty());
    ASSERT_EQ(table.hotkeys.size(), default_hotkeys().size());
    const Hotkey* buy = table.find(Key::character('!'));
    ASSERT_NE(buy, nullptr);
    EXPECT_EQ(buy->action, HotkeyAction::LimitBuy);
    EXPECT_EQ(buy->quantity, 1.0);
    const Hotkey* sell = table.find(Key::character('2', true));
    ASSERT_NE(sell, nullptr);
    EXPECT_EQ(sell->action, HotkeyAction::LimitSell);
    EXPECT_EQ(sell->price_offset, 0.05);
    EXPECT_EQ(table.find(Key::character('C'))->action, HotkeyAction::CloseHalf);
    EXPECT_EQ(table.find(Key::character('X'))->action, HotkeyAction::ClosePosition);
    EXPECT_EQ(table.find(Key::character('1')), nullptr);
}

TEST(BindHotkeys, ProblemsAreReportedOnceAndLeftOut) {
    const std::vector<HotkeyBinding> bindings = {
        {"Alt+1", "limit_buy", 1.0, std::nullopt},
        {"Alt+2", "buy_everything", 1.0, std::nullopt},
        {"Ctrl+1", "limit_sell", 1.0, std::nullopt},
        {"q", "close_position", std::nullopt, std::nullopt},
        {"Alt+1", "close_half", std::nullopt, std::nullopt},
        {"Alt+3", "limit_buy", std::nullopt, std::nullopt},
        {"Alt+4", "limit_sell", -2.0, std::nullopt},
        {"F5", "close_half", std::nullopt, std::nullopt},
    };
    const auto table = bind_hotkeys(bindings, {Key::character('q')});
    ASSERT_EQ(table.hotkeys.size(), 2u);
    EXPECT_EQ(table.hotkeys[0].chord, "Alt+1");
    EXPECT_EQ(table.hotkeys[1].chord, "F5");
    const std::vector<std::string> expected = {
        "hotkey Alt+2: unknown action \"buy_everything\", ignored",
        "hotkey Ctrl+1: cannot be typed (Ctrl only combines with a letter), ignored",
        "hotkey q: the screen uses this key, ignored",
        "hotkey Alt+1: key already bound, ignored",
        "hotkey Alt+3: limit_buy needs a positive quantity, ignored",
        "hotkey Alt+4: limit_sell needs a positive quantity, ignored",
    };
    EXPECT_EQ(table.problems, expected);
}

TEST(BindHotkeys, TheConfirmationAnswersAreNoHotkeys) {
    // Held down, such a hotkey would answer the "again so soon?" question it raised itself.
    const std::vector<HotkeyBinding> bindings = {
        {"y", "limit_buy", 1.0, std::nullopt},
        {"Shift+N", "close_position", std::nullopt, std::nullopt},
    };
    const auto table = bind_hotkeys(bindings, reserved_keys());
    EXPECT_TRUE(table.hotkeys.empty());
    EXPECT_EQ(table.problems, (std::vector<std::string>{"hotkey y: the screen uses this key, ignored",
                                                        "hotkey Shift+N: the screen uses this key, ignored"}));
}

// Every character the normal mode acts on is reserved: the one table serves both, so a new key
// cannot be forgotten in the reserved list.
TEST(KeyTable, EveryActingKeyIsReservedAndListed) {
    const auto reserved = reserved_keys();
    for (const KeyBinding& b : key_table()) {
        if (b.key == 0) continue;
        EXPECT_NE(std::ranges::find(reserved, Key::character(b.key)), reserved.end()) << static_cast<char>(b.key);
        EXPECT_EQ(key_action(Key::character(b.key)), b.action);
    }
    EXPECT_EQ(key_action(Key::character(U'm')), KeyAction::Modify);
    EXPECT_EQ(key_action(Key::character(U'K')), KeyAction::CancelAll);
    EXPECT_EQ(key_action(Key::character(U'F')), KeyAction::Flatten);
    EXPECT_EQ(key_action(Key::character(U'm', true)), KeyAction::None);  // Alt+m is a hotkey's
    // The default close hotkeys stay free.
    const auto table = bind_hotkeys(default_hotkeys(), reserved);
    EXPECT_TRUE(table.problems.empty()) << table.problems.front();
}

TEST(NudgedPrice, TicksOfTheInstrumentElseACent) {
    Instrument nickel;
    nickel.priceIncrement = 0.05;
    const struct {
        const char* name;
        double price;
        std::int64_t ticks;
        const Instrument* instrument;
        std::optional<double> moved;
    } cases[] = {
        {"one cent up", 189.52, 1, nullptr, 189.53},
        {"three cents down", 189.52, -3, nullptr, 189.49},
        {"two nickels up", 12.35, 2, &nickel, 12.45},
        {"off-tick price lands on the tick", 12.36, 1, &nickel, 12.40},
        {"not to zero", 0.01, -1, nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(nudged_price(c.price, c.ticks, c.instrument), c.moved) << c.name;
}

TEST(BindHotkeys, NudgesAndFlattenBindWithTheirTicks) {
    HotkeyBinding up{"Alt+u", "nudge_up", std::nullopt, std::nullopt};
    up.ticks = 5;
    const std::vector<HotkeyBinding> bindings = {up, {"Alt+d", "nudge_down", std::nullopt, std::nullopt},
                                                 {"Alt+f", "flatten", std::nullopt, std::nullopt}};
    const auto table = bind_hotkeys(bindings, reserved_keys());
    ASSERT_EQ(table.hotkeys.size(), 3u) << (table.problems.empty() ? "" : table.problems.front());
    EXPECT_EQ(table.hotkeys[0].action, HotkeyAction::NudgeUp);
    EXPECT_EQ(table.hotkeys[0].ticks, 5);
    EXPECT_EQ(table.hotkeys[1].ticks, 1);
    EXPECT_EQ(table.hotkeys[2].action, HotkeyAction::Flatten);
}

}  // namespace
}  // namespace corvane::tui
