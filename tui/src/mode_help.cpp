// The help mode: the keys, the configured hotkeys and the guards' settings; any key closes it.

#include <algorithm>

#include <fmt/format.h>

#include "draw.h"
#include "key_table.h"
#include "mode.h"
#include "screen.h"

namespace corvane::tui {

namespace {

std::string action_text(const Hotkey& h) {
    const double offset = h.price_offset.value_or(0.0);
    switch (h.action) {
        case HotkeyAction::LimitBuy: return fmt::format("LIMIT BUY {} at ask + {}", h.quantity.value_or(0.0), offset);
        case HotkeyAction::LimitSell: return fmt::format("LIMIT SELL {} at bid - {}", h.quantity.value_or(0.0), offset);
        case HotkeyAction::ClosePosition: return "close the position (less what working orders close)";
        case HotkeyAction::CloseHalf: return "close half the position";
        case HotkeyAction::Flatten: return "flatten: cancel the symbol's working orders, then close (asks)";
        case HotkeyAction::NudgeUp: return fmt::format("move the selected order's price up {} tick(s)", h.ticks);
        case HotkeyAction::NudgeDown: return fmt::format("move the selected order's price down {} tick(s)", h.ticks);
    }
    return "";
}

class HelpMode final : public Mode {
public:
    HelpMode(const HotkeyTable& hotkeys, const GuardSettings& guards) {
        for (const KeyBinding& k : key_table()) {
            if (!k.help.empty()) lines_.push_back(fmt::format("{:<18}{}", k.keys, k.help));
        }
        lines_.emplace_back("");
        lines_.emplace_back("Hotkeys (at once, no confirmation):");
        if (hotkeys.hotkeys.empty()) lines_.emplace_back("  none configured");
        for (const Hotkey& h : hotkeys.hotkeys) lines_.push_back(fmt::format("  {:<10} {}", h.chord, action_text(h)));
        lines_.emplace_back("");
        lines_.push_back(fmt::format("Guards (the core's, [guards]): at most {} per order and {} notional per order;",
                                     guards.max_order_quantity, guards.max_order_notional));
        lines_.push_back(fmt::format("limit and stop prices within {} % of the market;", guards.price_band_pct));
        lines_.push_back(fmt::format("limit hotkeys need a quote at most {} ms old;", guards.quote_max_age_ms));
        lines_.push_back(fmt::format("the same hotkey on the same symbol within {} ms asks first.",
                                     guards.repeat_window_ms));
    }
    // Up/Down (j/k) scroll a help taller than the screen; any other key closes it.
    void on_input(const Input& input, Screen& s) override {
        const bool key = input.type == Input::Type::Key && !input.key.alt;
        if (input.type == Input::Type::Down || (key && input.key.ch == 'j')) {
            top_ = std::min(top_ + 1, lines_.empty() ? 0 : lines_.size() - 1);
        } else if (input.type == Input::Type::Up || (key && input.key.ch == 'k')) {
            top_ = top_ > 0 ? top_ - 1 : 0;
        } else if (input.type != Input::Type::Resize) {
            s.close_mode();
        }
    }
    void draw(Terminal& t, Screen&) override {
        const std::vector<std::string> shown(lines_.begin() + static_cast<std::ptrdiff_t>(top_), lines_.end());
        draw_box(t, "Keys (Up/Down scroll, any other key closes)", shown, std::nullopt);
    }
    std::string footer() const override { return " Up/Down scroll the help; any other key closes it."; }

private:
    std::vector<std::string> lines_;
    std::size_t top_ = 0;
};

}  // namespace

std::unique_ptr<Mode> help_mode(const HotkeyTable& hotkeys, const GuardSettings& guards) {
    return std::make_unique<HelpMode>(hotkeys, guards);
}

}  // namespace corvane::tui
