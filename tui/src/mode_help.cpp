// The help mode: the keys, the configured hotkeys and the guards' settings; any key closes it.

#include <fmt/format.h>

#include "draw.h"
#include "mode.h"
#include "screen.h"

namespace corvane::tui {

namespace {

std::string action_text(const Hotkey& h) {
    const double offset = h.price_offset.value_or(0.0);
    switch (h.action) {
        case HotkeyAction::LimitBuy: return fmt::format("LIMIT BUY {} at ask + {}", h.quantity.value_or(0.0), offset);
        case HotkeyAction::LimitSell: return fmt::format("LIMIT SELL {} at bid - {}", h.quantity.value_or(0.0), offset);
        case HotkeyAction::ClosePosition: return "close the position";
        case HotkeyAction::CloseHalf: return "close half the position";
    }
    return "";
}

class HelpMode final : public Mode {
public:
    HelpMode(const HotkeyTable& hotkeys, const GuardSettings& guards) {
        lines_ = {
            "Tab / Shift+Tab   next / previous pane",
            "Up/Down j/k PgUp/PgDn   select a row",
            "/                 search a symbol, Enter adds it to the watchlist",
            "Enter             instrument details (watchlist)",
            "b / s             order ticket, buy / sell",
            "c                 cancel the selected order",
            "x                 close the selected position",
            "a                 switch account",
            "h                 today's order history",
            "f                 today's fills, commissions, realized P&L",
            "l                 message log (scroll back, / searches)",
            "q                 quit",
            "",
            "Hotkeys (at once, no confirmation):",
        };
        if (hotkeys.hotkeys.empty()) lines_.emplace_back("  none configured");
        for (const Hotkey& h : hotkeys.hotkeys) lines_.push_back(fmt::format("  {:<10} {}", h.chord, action_text(h)));
        lines_.emplace_back("");
        lines_.push_back(fmt::format("Guards: at most {} per order and {} notional per order;",
                                     guards.max_order_quantity, guards.max_order_notional));
        lines_.push_back(fmt::format("limit and stop prices within {} % of the market;", guards.price_band_pct));
        lines_.push_back(fmt::format("limit hotkeys need a quote at most {} ms old;", guards.quote_max_age_ms));
        lines_.push_back(fmt::format("the same hotkey on the same symbol within {} ms asks first.",
                                     guards.repeat_window_ms));
    }
    void on_input(const Input& input, Screen& s) override {
        if (input.type != Input::Type::Resize) s.close_mode();
    }
    void draw(Terminal& t, Screen&) override { draw_box(t, "Keys (any key closes)", lines_, std::nullopt); }
    std::string footer() const override { return " Any key closes the help."; }

private:
    std::vector<std::string> lines_;
};

}  // namespace

std::unique_ptr<Mode> help_mode(const HotkeyTable& hotkeys, const GuardSettings& guards) {
    return std::make_unique<HelpMode>(hotkeys, guards);
}

}  // namespace corvane::tui
