#pragma once
// What the keys do, apart from drawing: each trading action acts on the rows as they are when
// the key arrives (by the selection's identity), resolves its symbol to the broker's
// instrument, passes the core's guards, asks where they (or the action) must, and hands the
// request to its lane. Every answer to a question judges the request again on the state of that
// moment; a question whose row changes meanwhile is withdrawn.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hotkeys.h"
#include "judging.h"
#include "ticket.h"

namespace corvane::tui {

class Screen;

// An order request on its way through the guards.
struct Attempt {
    std::string what;  // "hotkey Shift+!", "order", "close AAPL": how the messages name it
    OrderRequest request;
    Origin origin;
    std::vector<std::string> answered;  // the questions said yes to
    // A question to ask even when every guard says go; empty: none. `confirm_place` asks
    // "Place {order} on {account}?" with the order as resolved.
    std::string confirm;
    bool confirm_place = false;
    bool looked_up = false;  // the symbol was looked up once already
    // The row a question is about: the position in the symbol, or the order a modify changes.
    std::optional<std::string> watched_order;
    // Sends the request once every guard agrees (on the drawing thread).
    std::function<void(Screen&, const OrderRequest&)> send;
    // The ticket the request came from, shown the refusal instead of the message pane; only
    // while the ticket is sure to be open (before any lookup).
    std::function<void(const std::string&)> refuse_on_form;
};

class Actions {
public:
    explicit Actions(Screen& screen) : s_(screen) {}

    void hotkey(const Hotkey& hotkey);
    void open_ticket(const std::string& side);
    // Checks the ticket and the guards; asks before placing, or leaves the reason on the form.
    void submit_ticket(TicketForm& form);
    // m: a ticket for the selected working order, with the fields its type has.
    void open_modify();
    void submit_modify(TicketForm& form);
    void ask_cancel();
    void ask_cancel_all();
    void ask_close();
    void ask_flatten();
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

    // Judges the attempt on the state now: refuses, asks (and on yes judges again), or sends.
    // A symbol the kept instrument list lacks is looked up first.
    void attempt(Attempt a);
    void place_now(const OrderRequest& order) { place(order); }
    void close_now(const Position& position, bool half, std::optional<double> quantity) {
        close(position, half, quantity);
    }

private:
    // Why no request may go now (the reason is written to the message pane), or nothing.
    bool refused(std::string_view what, bool on_rows);
    std::optional<std::string> selected_symbol();
    std::optional<Position> selected_position();
    std::optional<Position> position_at(std::size_t row);
    std::optional<Order> selected_order();
    std::optional<PriceQuote> quote_of(const std::string& symbol);
    std::optional<std::string> current_account_id();
    void place(const OrderRequest& order);
    // Closes the position (whole, half, or `quantity` of it) through its lane.
    void close(const Position& position, bool half, std::optional<double> quantity);
    // Closes what the working reducing orders leave, or asks when they already close it all.
    void close_position(const Position& position, std::string what, bool half, bool repeated, bool asks);
    void nudge(const Hotkey& hotkey, int direction);
    void flatten(const std::string& symbol);
    void modify(const Order& order, const orders::OrderChanges& changes, OrderRequest request, bool asks);
    std::string account_text();

    Screen& s_;
    std::optional<HotkeyFiring> last_hotkey_;
};

}  // namespace corvane::tui
