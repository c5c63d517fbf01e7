// The history mode: today's finished orders (filled, cancelled, rejected), newest first, as
// the history request and the stream brought them; the working orders stay in their pane.

#include <algorithm>

#include <fmt/format.h>

#include "draw.h"
#include "mode.h"
#include "screen.h"

namespace corvane::tui {

namespace {

std::string history_line(const Order& o) {
    const auto num = [](const std::optional<double>& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
    std::string line = fmt::format("{:<10} {:<8} {:<4} {:<10} {:>8} {:>10} {:>8} {:>10}  {}",
                                   o.orderChainId ? *o.orderChainId : o.orderId.value_or("?"),
                                   o.instrument.value_or("?"), o.side.value_or("?"), o.type.value_or("?"),
                                   num(o.quantity ? std::optional(std::abs(*o.quantity)) : std::nullopt),
                                   num(o.limitPrice ? o.limitPrice : o.stopPrice), num(o.filledQuantity),
                                   num(o.averagePrice), o.status.value_or("?"));
    if (o.statusReason) line += " \u2014 " + *o.statusReason;
    return line;
}

class HistoryMode final : public Mode {
public:
    void on_input(const Input& in, Screen& s) override {
        const bool key = in.type == Input::Type::Key && !in.key.alt;
        if (in.type == Input::Type::Escape || (key && (in.key.ch == 'q' || in.key.ch == 'h'))) return s.close_mode();
        if (in.type == Input::Type::Down || (key && in.key.ch == 'j')) ++at_;
        if ((in.type == Input::Type::Up || (key && in.key.ch == 'k')) && at_ > 0) --at_;
    }
    void draw(Terminal& t, Screen& s) override {
        std::vector<std::string> lines = {fmt::format("{:<10} {:<8} {:<4} {:<10} {:>8} {:>10} {:>8} {:>10}  {}", "Id",
                                                      "Symbol", "Side", "Type", "Qty", "Price", "Filled", "Avg",
                                                      "Status")};
        const std::size_t count = s.kept().read([&](const KeptData& d) {
            for (auto it = d.history.rbegin(); it != d.history.rend(); ++it) lines.push_back(history_line(*it));
            return d.history.size();
        });
        if (count == 0) lines.emplace_back("No finished orders today yet.");
        at_ = std::min(at_, count == 0 ? 0 : count - 1);
        draw_box(t, fmt::format("Today's order history ({})", count), lines,
                 count == 0 ? std::nullopt : std::optional(at_ + 1));
    }
    std::string footer() const override { return " Up/Down: scroll   Esc: back to the working orders"; }

private:
    std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<Mode> history_mode() { return std::make_unique<HistoryMode>(); }

}  // namespace corvane::tui
