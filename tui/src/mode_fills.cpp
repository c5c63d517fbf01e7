// The fills mode: today's fills, newest first, with their commissions and realized P&L: those
// the journal holds (read once when the view opens, so earlier sessions' fills are there too)
// and those the session has seen since.

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include <fmt/format.h>

#include "draw.h"
#include "journal/recorder.h"
#include "mode.h"
#include "screen.h"

namespace corvane::tui {

namespace {

std::int64_t local_midnight_ms() {
    const time_t now = std::time(nullptr);
    struct tm t {};
    ::localtime_r(&now, &t);
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
}

std::string clock_text(std::int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    if (!::localtime_r(&seconds, &t)) return "?";
    return fmt::format("{:02}:{:02}:{:02}", t.tm_hour, t.tm_min, t.tm_sec);
}

std::string money(const std::optional<double>& v) { return v ? fmt::format("{:.2f}", *v) : std::string("-"); }

std::string fill_line(const Fill& f) {
    const std::string commission =
        f.commission ? fmt::format("{:.2f} {}", *f.commission, f.commission_currency.value_or("")) : "-";
    return fmt::format("{:<8} {:<4} {:>8} {:<8} {:>10.4f} {:>13} {:>10}  {:<10} {}", clock_text(f.time_ms), f.side,
                       fmt::format("{}", f.quantity), f.symbol, f.price, commission, money(f.realized_pnl),
                       f.account_id, f.order_id.value_or("-"));
}

class FillsMode final : public Mode {
public:
    FillsMode(std::vector<Fill> journaled, std::optional<std::string> problem)
        : journaled_(std::move(journaled)), problem_(std::move(problem)) {}

    void on_input(const Input& in, Screen& s) override {
        const bool key = in.type == Input::Type::Key && !in.key.alt;
        if (in.type == Input::Type::Escape || (key && (in.key.ch == 'q' || in.key.ch == 'f'))) return s.close_mode();
        if (in.type == Input::Type::Down || (key && in.key.ch == 'j')) ++at_;
        if ((in.type == Input::Type::Up || (key && in.key.ch == 'k')) && at_ > 0) --at_;
    }

    void draw(Terminal& t, Screen& s) override {
        const std::int64_t since = local_midnight_ms();
        // The session's view of a fill is the newer one (a commission may have come since).
        std::vector<Fill> fills = s.kept().read([&](const KeptData& d) {
            std::vector<Fill> out;
            for (const Fill& f : d.state.fills)
                if (f.time_ms >= since) out.push_back(f);
            return out;
        });
        std::unordered_set<std::string> seen;
        for (const Fill& f : fills) seen.insert(f.execution_id);
        for (const Fill& f : journaled_)
            if (!seen.contains(f.execution_id)) fills.push_back(f);
        std::ranges::stable_sort(fills, std::greater{}, &Fill::time_ms);

        double commission = 0, realized = 0;
        for (const Fill& f : fills) {
            commission += f.commission.value_or(0);
            realized += f.realized_pnl.value_or(0);
        }
        std::vector<std::string> lines = {fmt::format("{:<8} {:<4} {:>8} {:<8} {:>10} {:>13} {:>10}  {:<10} {}",
                                                      "Time", "Side", "Qty", "Symbol", "Price", "Commission",
                                                      "Realized", "Account", "Order")};
        for (const Fill& f : fills) lines.push_back(fill_line(f));
        if (fills.empty()) lines.emplace_back("No fills today yet.");
        if (problem_) lines.push_back("The journal could not be read: " + *problem_);
        at_ = std::min(at_, fills.empty() ? 0 : fills.size() - 1);
        draw_box(t,
                 fmt::format("Today's fills ({}): commission {:.2f}, realized P&L {:.2f}", fills.size(), commission,
                             realized),
                 lines, fills.empty() ? std::nullopt : std::optional(at_ + 1));
    }

    std::string footer() const override { return " Up/Down: scroll   Esc: back"; }

private:
    std::vector<Fill> journaled_;
    std::optional<std::string> problem_;
    std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<Mode> fills_mode(const journal::Recorder* recorder) {
    std::vector<Fill> journaled;
    std::optional<std::string> problem;
    if (recorder && recorder->journal()) {
        auto read = recorder->journal()->fills(local_midnight_ms());
        if (read) journaled = std::move(*read);
        else problem = read.error().display();
    } else if (recorder && recorder->problem()) {
        problem = recorder->problem()->display();
    }
    return std::make_unique<FillsMode>(std::move(journaled), std::move(problem));
}

}  // namespace corvane::tui
