#pragma once
// What the keys do, apart from drawing: each trading action acts on the rows as they are when
// the key arrives (by the selection's identity), passes the guards, asks where it must, and
// hands the request to its lane.

#include <optional>
#include <string>

#include "guards.h"
#include "hotkeys.h"
#include "ticket.h"

namespace corvane::tui {

class Screen;

class Actions {
public:
    explicit Actions(Screen& screen) : s_(screen) {}

    void hotkey(const Hotkey& hotkey);
    void open_ticket(const std::string& side);
    // Checks the ticket and the guards; asks before placing, or leaves the reason on the form.
    void submit_ticket(TicketForm& form);
    void ask_cancel();
    void ask_close();
    void pick_account();
    void switch_account(const Account& target);
    void show_history();
    // Asks for the day's history when orders left the working list unsaid (filled or cancelled).
    void ask_history_if_wanted();
    void show_info();
    void search(const std::string& text);
    void watch(const std::string& symbol);
    // Quits, after asking when requests are still pending.
    void ask_quit();

private:
    // Why no order may go now (the reason is written to the message pane), or nothing.
    bool refused(std::string_view what, bool on_rows);
    std::optional<std::string> selected_symbol();
    std::optional<Position> selected_position();
    std::optional<PriceQuote> quote_of(const std::string& symbol);
    std::optional<double> multiplier_of(const std::string& symbol);
    void place(const OrderRequest& order);
    void close(const Position& position, bool half);
    std::string account_text();

    Screen& s_;
    std::optional<HotkeyFiring> last_hotkey_;
};

}  // namespace corvane::tui
