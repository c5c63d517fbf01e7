#include "ui.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "requests.h"
#include "text_width.h"
#include "ticket.h"
#include "util/utf8.h"

namespace corvane::tui {

namespace {

using Clock = std::chrono::steady_clock;

enum class Pane { Positions, Orders, Watchlist };
constexpr int kPaneCount = 3;
constexpr int kMinRows = 24;
constexpr int kMinCols = 80;

enum class Mode { Normal, Help, Ticket, Confirm, Search, Pick };

struct PickList {
    std::string title;
    std::vector<std::string> items;
    std::size_t selected = 0;
    std::function<void(std::size_t)> on_pick;
};

struct TicketForm {
    Ticket ticket;
    int field = 1;  // 0 side, 1 symbol, 2 quantity, 3 type, 4 price, 5 time in force
    std::string error;
};
constexpr int kTicketFields = 6;

std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string clock_now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

void pop_utf8(std::string& text) {
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((c & 0xC0) != 0x80) break;  // stop after the lead byte
    }
}

// Cycles `value` through `choices` by `step`.
template <class Choices>
void cycle(std::string& value, const Choices& choices, int step) {
    const auto it = std::ranges::find(choices, value);
    const int n = static_cast<int>(std::size(choices));
    const int at = it == std::end(choices) ? 0 : static_cast<int>(it - std::begin(choices));
    value = std::string(choices[static_cast<std::size_t>(((at + step) % n + n) % n)]);
}

// Column widths of a table for `width` columns: the widest cell of each column, then the widest
// columns give way until the row fits.
std::vector<int> column_widths(const Table& table, std::size_t first, std::size_t last, int width) {
    std::vector<int> widths;
    for (const auto& h : table.headers) widths.push_back(display_width(h));
    for (std::size_t r = first; r < last; ++r) {
        for (std::size_t c = 0; c < widths.size() && c < table.rows[r].size(); ++c)
            widths[c] = std::max(widths[c], display_width(table.rows[r][c]));
    }
    const int gaps = static_cast<int>(widths.size()) - 1;
    int total = gaps;
    for (int w : widths) total += w;
    while (total > width) {
        auto widest = std::ranges::max_element(widths);
        if (*widest <= 3) break;
        --*widest;
        --total;
    }
    return widths;
}

// Worker results that the drawing thread must act on (a list to pick from), handed over
// under a lock and run by the drawing thread before its next key. Shared, so that a request
// finishing after the screen is gone has somewhere harmless to put its result.
template <class Target>
class Inbox {
public:
    void deliver(std::function<void(Target&)> action) {
        std::lock_guard lock(mutex_);
        actions_.push_back(std::move(action));
    }
    std::vector<std::function<void(Target&)>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(actions_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void(Target&)>> actions_;
};

class Screen {
public:
    explicit Screen(UiContext context) : c_(std::move(context)) {}

    void run() {
        auto last_draw = Clock::time_point{};
        std::uint64_t drawn_state = ~0ull, drawn_log = ~0ull;
        std::string drawn_clock;
        const auto refresh = std::chrono::milliseconds(std::max<std::uint64_t>(c_.refresh_ms, 1));
        while (!quit_ && g_signal.load() == 0) {
            run_inbox();
            const auto now = Clock::now();
            const std::string clock = clock_now();
            const bool changed = dirty_ || c_.live.version() != drawn_state || c_.log.version() != drawn_log ||
                                 clock != drawn_clock;
            int wait_ms = 200;  // enough to keep the clock's second current
            if (changed) {
                if (now - last_draw >= refresh) {
                    drawn_state = c_.live.version();
                    drawn_log = c_.log.version();
                    drawn_clock = clock;
                    dirty_ = false;
                    draw(clock);
                    last_draw = Clock::now();
                } else {
                    wait_ms = static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(refresh - (now - last_draw)).count());
                }
            }
            const Input input = c_.terminal.read(std::max(wait_ms, 1));
            if (input.type != Input::Type::None) {
                handle(input);
                dirty_ = true;
            }
        }
    }

private:
    // ---- drawing ----

    void draw(const std::string& clock) {
        Terminal& t = c_.terminal;
        t.clear();
        if (t.rows() < kMinRows || t.cols() < kMinCols) {
            t.put(0, 0, fmt::format("Terminal too small: {}x{}, need at least {}x{}.", t.cols(), t.rows(), kMinCols,
                                    kMinRows),
                  t.cols(), Role::Ended);
            t.put(1, 0, "Enlarge the window, or press q to quit.", t.cols(), Role::Normal);
            t.present();
            return;
        }
        c_.live.read([&](const LiveData& d) {
            view_ = build_view(d.state, {c_.handle->broker_name(), d.watchlist, d.marks, d.stream_ended,
                                          c_.handle->connected()});
        });
        clamp_selection();
        draw_header(clock);
        const int metric_rows = draw_metrics(1);
        const int message_rows = std::max(5, (t.rows() - 4) / 4);
        const int body_top = 1 + metric_rows;
        const int body_bottom = t.rows() - 1 - message_rows;  // exclusive
        draw_body(body_top, body_bottom);
        draw_messages(body_bottom, message_rows);
        draw_footer();
        draw_overlay();
        t.present();
    }

    void draw_header(const std::string& clock) {
        Terminal& t = c_.terminal;
        const Role bar = view_.live ? Role::Live : Role::Header;
        t.put(0, 0, "", t.cols(), bar);
        int col = 0;
        const auto segment = [&](std::string_view text, Role role) {
            const int w = display_width(text);
            t.put(0, col, text, w, role);
            col += w;
        };
        segment(fmt::format(" Corvane | {} | {} | ", view_.broker, view_.account), bar);
        segment(view_.live ? " LIVE ACCOUNT " : " PAPER ", view_.live ? Role::Live : Role::Paper);
        segment(" | ", bar);
        // Cut where the clock begins; the message pane has the whole cause.
        const std::string state = connection_label(view_, wall_clock_ms());
        segment(fit(state, std::clamp(display_width(state), 0, t.cols() - 9 - col)), connection_alarm(view_) ? Role::Ended : bar);
        t.put(0, t.cols() - 9, clock + " ", 9, bar, true);
    }

    // Metric pairs flowed over two rows; returns the rows used.
    int draw_metrics(int row) {
        Terminal& t = c_.terminal;
        if (view_.metrics.empty()) {
            t.put(row, 0, " No account metrics yet.", t.cols(), Role::Normal);
            return 2;
        }
        int r = row, col = 1;
        for (const auto& [label, value] : view_.metrics) {
            const std::string item = fmt::format("{} {}", label, value);
            const int w = display_width(item) + 3;
            if (col + w > t.cols()) {
                if (r == row + 1) break;
                ++r;
                col = 1;
            }
            t.put(r, col, label, display_width(label), Role::Title);
            t.put(r, col + display_width(label) + 1, value, display_width(value), Role::Normal);
            col += w;
        }
        return 2;
    }

    void draw_body(int top, int bottom) {
        const int cols = c_.terminal.cols();
        const int height = bottom - top;
        if (cols >= 120) {
            const int left = cols * 55 / 100;
            const int pos_h = height / 2;
            draw_pane(Pane::Positions, top, 0, pos_h, left - 1);
            draw_pane(Pane::Orders, top + pos_h, 0, height - pos_h, left - 1);
            draw_pane(Pane::Watchlist, top, left + 1, height, cols - left - 1);
        } else {
            const int h = height / 3;
            draw_pane(Pane::Positions, top, 0, h, cols);
            draw_pane(Pane::Orders, top + h, 0, height - 2 * h, cols);
            draw_pane(Pane::Watchlist, top + height - h, 0, h, cols);
        }
    }

    const Table& table(Pane pane) const {
        switch (pane) {
            case Pane::Positions: return view_.positions;
            case Pane::Orders: return view_.orders;
            case Pane::Watchlist: return view_.watchlist;
        }
        return view_.positions;
    }

    static const char* pane_name(Pane pane) {
        switch (pane) {
            case Pane::Positions: return "Positions";
            case Pane::Orders: return "Orders";
            case Pane::Watchlist: return "Watchlist";
        }
        return "";
    }

    void draw_pane(Pane pane, int top, int left, int height, int width) {
        Terminal& t = c_.terminal;
        const Table& tab = table(pane);
        const bool focused = pane == focus_;
        const std::string title = fmt::format("{} {} ({})", focused ? ">" : " ", pane_name(pane), tab.rows.size());
        t.put(top, left, title, width, focused ? Role::Selected : Role::Title);
        const int visible = std::max(height - 2, 0);
        std::size_t& first = top_[static_cast<int>(pane)];
        const std::size_t sel = selected_[static_cast<int>(pane)];
        if (sel < first) first = sel;
        if (visible > 0 && sel >= first + static_cast<std::size_t>(visible)) first = sel - visible + 1;
        if (first > tab.rows.size()) first = 0;
        const std::size_t last = std::min(tab.rows.size(), first + static_cast<std::size_t>(visible));
        const auto widths = column_widths(tab, first, last, width - 1);
        draw_row(top + 1, left + 1, tab.headers, widths, Role::Header, pane, {});
        if (tab.rows.empty()) {
            t.put(top + 2, left + 1, pane == Pane::Watchlist ? "No symbols yet: / searches." : "None.", width - 1,
                  Role::Normal);
        }
        for (std::size_t r = first; r < last; ++r) {
            const bool chosen = focused && r == sel;
            const std::optional<Mark> mark =
                pane == Pane::Watchlist ? std::optional(view_.watch_marks[r]) : std::nullopt;
            draw_row(top + 2 + static_cast<int>(r - first), left + 1, tab.rows[r], widths,
                     chosen ? Role::Selected : Role::Normal, pane, mark);
        }
    }

    void draw_row(int row, int col, const std::vector<std::string>& cells, const std::vector<int>& widths,
                  Role role, Pane pane, std::optional<Mark> mark) {
        for (std::size_t i = 0; i < widths.size() && i < cells.size(); ++i) {
            // The first column (symbol or id) reads left to right, numbers line up on the right.
            const bool right = i > 0 && !(pane == Pane::Orders && (i == 1 || i == 2 || i == 3 || i >= 7));
            Role cell_role = role;
            if (mark && i + 1 == widths.size() && role == Role::Normal)
                cell_role = *mark == Mark::Up ? Role::Up : *mark == Mark::Down ? Role::Down : role;
            c_.terminal.put(row, col, cells[i], widths[i], cell_role, right);
            if (i + 1 < widths.size()) c_.terminal.put(row, col + widths[i], " ", 1, role);
            col += widths[i] + 1;
        }
    }

    void draw_messages(int top, int height) {
        Terminal& t = c_.terminal;
        t.put(top, 0, " Messages", t.cols(), Role::Title);
        const auto lines = c_.log.newest(static_cast<std::size_t>(height - 1));
        int row = top + 1;
        for (const auto& line : lines) t.put(row++, 1, line, t.cols() - 1, Role::Normal);
    }

    void draw_footer() {
        Terminal& t = c_.terminal;
        std::string text;
        switch (mode_) {
            case Mode::Search: text = fmt::format(" Search symbol: {}_   (Enter search, Esc cancel)", input_); break;
            case Mode::Confirm: text = fmt::format(" {}  [y/n]", prompt_); break;
            default:
                text = " ?:help Tab:pane /:find b/s:order c:cancel x:close a:account h:history q:quit";
        }
        t.put(t.rows() - 1, 0, text, t.cols(), mode_ == Mode::Confirm ? Role::Help : Role::Header);
    }

    // A framed box in the middle of the screen with `lines`; the row at `highlight` is marked.
    void draw_box(const std::string& title, const std::vector<std::string>& lines, std::optional<std::size_t> highlight) {
        Terminal& t = c_.terminal;
        int width = display_width(title) + 4;
        for (const auto& l : lines) width = std::max(width, display_width(l) + 4);
        width = std::min(width, t.cols() - 2);
        const int height = std::min(static_cast<int>(lines.size()) + 2, t.rows() - 2);
        const int top = (t.rows() - height) / 2, left = (t.cols() - width) / 2;
        t.put(top, left, fmt::format(" {} ", title), width, Role::Header);
        // Long lists scroll to keep the highlighted row inside the box.
        const std::size_t room = static_cast<std::size_t>(height - 2);
        std::size_t first = 0;
        if (highlight && *highlight >= room) first = *highlight - room + 1;
        for (std::size_t i = 0; i < room; ++i) {
            const std::size_t at = first + i;
            const bool mark = highlight && at == *highlight;
            t.put(top + 1 + static_cast<int>(i), left, at < lines.size() ? "  " + lines[at] : "", width,
                  mark ? Role::Selected : Role::Help);
        }
        t.put(top + height - 1, left, "", width, Role::Header);
    }

    void draw_overlay() {
        switch (mode_) {
            case Mode::Help: return draw_box("Keys (any key closes)", help_lines(), std::nullopt);
            case Mode::Ticket: return draw_ticket();
            case Mode::Pick: return draw_box(pick_.title, pick_.items, pick_.selected);
            case Mode::Confirm: return draw_box("Confirm", {prompt_, "", "y: yes    n / Esc: no"}, std::nullopt);
            default: return;
        }
    }

    std::vector<std::string> help_lines() const {
        std::vector<std::string> lines = {
            "Tab / Shift+Tab   next / previous pane",
            "Up/Down, j/k      select a row",
            "/                 search a symbol, add it to the watchlist",
            "Enter             instrument details (watchlist)",
            "b / s             order ticket: buy / sell (asks to confirm)",
            "c                 cancel the selected order (asks to confirm)",
            "x                 close the selected position (asks to confirm)",
            "a                 switch account",
            "h                 today's order history",
            "q                 quit",
            "",
            "Hotkeys (fire at once on the selected row, no confirmation):",
        };
        if (c_.hotkeys.hotkeys.empty()) lines.emplace_back("  none");
        for (const Hotkey& h : c_.hotkeys.hotkeys) lines.push_back(fmt::format("{:<17} {}", h.chord, hotkey_text(h)));
        return lines;
    }

    static std::string hotkey_text(const Hotkey& h) {
        const auto offset = fmt::format("{}", h.price_offset.value_or(0.0));
        switch (h.action) {
            case HotkeyAction::LimitBuy: return fmt::format("LIMIT BUY {} at ask + {}", h.quantity.value_or(0.0), offset);
            case HotkeyAction::LimitSell: return fmt::format("LIMIT SELL {} at bid - {}", h.quantity.value_or(0.0), offset);
            case HotkeyAction::ClosePosition: return "close the position";
            case HotkeyAction::CloseHalf: return "close half the position";
        }
        return "";
    }

    void draw_ticket() {
        const Ticket& k = ticket_.ticket;
        const std::string values[kTicketFields] = {k.side, k.symbol, k.quantity, k.order_type, k.price, k.time_in_force};
        const char* labels[kTicketFields] = {"Side", "Symbol", "Quantity", "Type", "Price", "Time in force"};
        const bool choice[kTicketFields] = {true, false, false, true, false, true};
        std::vector<std::string> lines;
        for (int i = 0; i < kTicketFields; ++i) {
            const bool at = i == ticket_.field;
            lines.push_back(fmt::format("{:<14}{}{}", labels[i], values[i],
                                        at ? (choice[i] ? "  <Left/Right>" : "_") : ""));
        }
        lines.emplace_back("");
        lines.push_back(ticket_.error.empty() ? "Enter: review   Up/Down/Tab: field   Esc: cancel" : "! " + ticket_.error);
        draw_box(fmt::format("Order ticket: {}", k.side), lines, static_cast<std::size_t>(ticket_.field));
    }

    // ---- selection ----

    std::size_t& selection() { return selected_[static_cast<int>(focus_)]; }

    void clamp_selection() {
        for (int p = 0; p < kPaneCount; ++p) {
            const std::size_t n = table(static_cast<Pane>(p)).rows.size();
            if (selected_[p] >= n) selected_[p] = n == 0 ? 0 : n - 1;
        }
    }

    void move_selection(int delta) {
        const std::size_t n = table(focus_).rows.size();
        if (n == 0) return;
        const long next = static_cast<long>(selection()) + delta;
        selection() = static_cast<std::size_t>(std::clamp<long>(next, 0, static_cast<long>(n) - 1));
    }

    // The symbol of the selected row of the focused pane.
    std::optional<std::string> selected_symbol() const {
        const std::size_t i = selected_[static_cast<int>(focus_)];
        switch (focus_) {
            case Pane::Positions:
                if (i < view_.position_rows.size()) return view_.position_rows[i].symbol;
                break;
            case Pane::Orders:
                if (i < view_.order_rows.size()) return view_.order_rows[i].instrument;
                break;
            case Pane::Watchlist:
                if (i < view_.watch_symbols.size()) return view_.watch_symbols[i];
                break;
        }
        return std::nullopt;
    }

    // The selected position, or on another pane the position in the selected row's symbol.
    std::optional<Position> selected_position() const {
        const std::size_t i = selected_[static_cast<int>(Pane::Positions)];
        if (focus_ == Pane::Positions) {
            if (i < view_.position_rows.size()) return view_.position_rows[i];
            return std::nullopt;
        }
        const auto symbol = selected_symbol();
        if (!symbol) return std::nullopt;
        for (const Position& p : view_.position_rows) {
            if (p.symbol == symbol) return p;
        }
        return std::nullopt;
    }

    // ---- keys ----

    void handle(const Input& in) {
        if (in.type == Input::Type::Resize) return;
        switch (mode_) {
            case Mode::Normal: return handle_normal(in);
            case Mode::Help: mode_ = Mode::Normal; return;
            case Mode::Ticket: return handle_ticket(in);
            case Mode::Confirm: return handle_confirm(in);
            case Mode::Search: return handle_search(in);
            case Mode::Pick: return handle_pick(in);
        }
    }

    void handle_normal(const Input& in) {
        switch (in.type) {
            case Input::Type::Tab: focus_ = static_cast<Pane>((static_cast<int>(focus_) + 1) % kPaneCount); return;
            case Input::Type::BackTab:
                focus_ = static_cast<Pane>((static_cast<int>(focus_) + kPaneCount - 1) % kPaneCount);
                return;
            case Input::Type::Up: return move_selection(-1);
            case Input::Type::Down: return move_selection(1);
            case Input::Type::PageUp: return move_selection(-10);
            case Input::Type::PageDown: return move_selection(10);
            case Input::Type::Enter: return show_info();
            case Input::Type::Key: break;
            default: return;
        }
        const Key& key = in.key;
        if (const Hotkey* hotkey = c_.hotkeys.find(key)) return fire(*hotkey);
        if (key.alt || key.kind != Key::Kind::Char) return;
        switch (key.ch) {
            case '?': mode_ = Mode::Help; return;
            case 'j': return move_selection(1);
            case 'k': return move_selection(-1);
            case '/': input_.clear(); mode_ = Mode::Search; return;
            case 'b': return open_ticket("BUY");
            case 's': return open_ticket("SELL");
            case 'c': return ask_cancel();
            case 'x': return ask_close();
            case 'a': return pick_account();
            case 'h': return post([](BrokerHandle& h, MessageLog& log) { request_history(h, log); });
            case 'q': quit_ = true; return;
            default: return;
        }
    }

    void post(std::function<void(BrokerHandle&, MessageLog&)> job) {
        c_.worker.post([handle = c_.handle, &log = c_.log, job = std::move(job)] { job(*handle, log); });
    }

    void confirm(std::string prompt, std::function<void()> action) {
        prompt_ = std::move(prompt);
        on_confirm_ = std::move(action);
        mode_ = Mode::Confirm;
    }

    void handle_confirm(const Input& in) {
        const bool yes = in.type == Input::Type::Key && !in.key.alt && (in.key.ch == 'y' || in.key.ch == 'Y');
        const bool no = in.type == Input::Type::Escape ||
                        (in.type == Input::Type::Key && !in.key.alt && (in.key.ch == 'n' || in.key.ch == 'N'));
        if (!yes && !no) return;
        mode_ = Mode::Normal;
        if (yes && on_confirm_) on_confirm_();
        if (no) c_.log.add(fmt::format("not sent: {}", prompt_));
        on_confirm_ = nullptr;
    }

    void show_info() {
        if (focus_ != Pane::Watchlist) return;
        const auto symbol = selected_symbol();
        if (!symbol) return;
        post([s = *symbol](BrokerHandle& h, MessageLog& log) { show_instrument(h, s, log); });
    }

    void open_ticket(const std::string& side) {
        ticket_ = {};
        ticket_.ticket.side = side;
        if (const auto symbol = selected_symbol()) {
            ticket_.ticket.symbol = *symbol;
            c_.live.read([&](const LiveData& d) {
                const auto q = d.state.quotes.find(*symbol);
                if (q == d.state.quotes.end()) return;
                const auto price = side == "BUY" ? q->second.ask : q->second.bid;
                if (price) ticket_.ticket.price = fmt::format("{}", *price);
            });
            ticket_.field = 2;
        }
        mode_ = Mode::Ticket;
    }

    void handle_ticket(const Input& in) {
        Ticket& k = ticket_.ticket;
        std::string* text = ticket_.field == 1 ? &k.symbol : ticket_.field == 2 ? &k.quantity
                          : ticket_.field == 4 ? &k.price : nullptr;
        switch (in.type) {
            case Input::Type::Escape: mode_ = Mode::Normal; return;
            case Input::Type::Up: case Input::Type::BackTab:
                ticket_.field = (ticket_.field + kTicketFields - 1) % kTicketFields;
                return;
            case Input::Type::Down: case Input::Type::Tab: ticket_.field = (ticket_.field + 1) % kTicketFields; return;
            case Input::Type::Left: case Input::Type::Right: {
                const int step = in.type == Input::Type::Left ? -1 : 1;
                if (ticket_.field == 0) k.side = k.side == "BUY" ? "SELL" : "BUY";
                if (ticket_.field == 3) cycle(k.order_type, kOrderTypes, step);
                if (ticket_.field == 5) cycle(k.time_in_force, kTimesInForce, step);
                return;
            }
            case Input::Type::Backspace:
                if (text) pop_utf8(*text);
                return;
            case Input::Type::Enter: return review_ticket();
            case Input::Type::Key:
                if (text && !in.key.alt && in.key.kind == Key::Kind::Char && in.key.ch >= 0x20) {
                    util::append_utf8(*text, in.key.ch);
                    ticket_.error.clear();
                }
                return;
            default: return;
        }
    }

    void review_ticket() {
        auto order = validate_ticket(ticket_.ticket);
        if (!order) {
            ticket_.error = order.error();
            return;
        }
        c_.live.read([&](const LiveData& d) {
            if (const Instrument* i = find_instrument(d.state, order->symbol)) order->instrument_id = i->id;
        });
        confirm(fmt::format("Place {}?", describe(*order)),
                [this, o = *order] { post([o](BrokerHandle& h, MessageLog& log) { place(h, o, log); }); });
    }

    void ask_cancel() {
        const std::size_t i = selected_[static_cast<int>(Pane::Orders)];
        if (focus_ != Pane::Orders || i >= view_.order_rows.size()) {
            c_.log.add("cancel: select an order in the Orders pane first");
            return;
        }
        const Order& o = view_.order_rows[i];
        const auto id = o.orderChainId ? o.orderChainId : o.orderId;
        if (!id) return c_.log.add("cancel: the order has no id");
        const std::string account = c_.live.read([](const LiveData& d) { return d.state.current_account_id(); })
                                        .value_or(o.account.value_or(""));
        confirm(fmt::format("Cancel order {} ({} {} {})?", *id, o.side.value_or("?"),
                            o.quantity ? fmt::format("{}", *o.quantity) : "?", o.instrument.value_or("?")),
                [this, account, id = *id] {
                    post([account, id](BrokerHandle& h, MessageLog& log) { cancel(h, account, id, log); });
                });
    }

    void ask_close() {
        const auto position = focus_ == Pane::Positions ? selected_position() : std::nullopt;
        if (!position) return c_.log.add("close: select a position in the Positions pane first");
        confirm(fmt::format("Close position {} ({})?", position->symbol.value_or("?"),
                            position->quantity ? fmt::format("{}", *position->quantity) : "?"),
                [this, p = *position] { post_close(p, false); });
    }

    void post_close(const Position& position, bool half) {
        std::optional<Instrument> instrument;
        if (position.symbol) {
            c_.live.read([&](const LiveData& d) {
                if (const Instrument* i = find_instrument(d.state, *position.symbol)) instrument = *i;
            });
        }
        post([position, instrument, half](BrokerHandle& h, MessageLog& log) { close(h, position, instrument, half, log); });
    }

    void fire(const Hotkey& hotkey) {
        const auto symbol = selected_symbol();
        if (!symbol) return c_.log.add(fmt::format("hotkey {}: no row selected", hotkey.chord));
        if (hotkey.action == HotkeyAction::LimitBuy || hotkey.action == HotkeyAction::LimitSell) {
            std::expected<OrderRequest, std::string> order = std::unexpected(std::string());
            c_.live.read([&](const LiveData& d) {
                const auto q = d.state.quotes.find(*symbol);
                const std::optional<PriceQuote> quote =
                    q == d.state.quotes.end() ? std::nullopt : std::optional(q->second);
                order = hotkey_limit_order(hotkey, *symbol, quote, find_instrument(d.state, *symbol));
            });
            if (!order) return c_.log.add(order.error());
            c_.log.add(fmt::format("hotkey {}: {}", hotkey.chord, describe(*order)));
            return post([o = *order](BrokerHandle& h, MessageLog& log) { place(h, o, log); });
        }
        const auto position = selected_position();
        if (!position) return c_.log.add(fmt::format("hotkey {}: no position in {}", hotkey.chord, *symbol));
        post_close(*position, hotkey.action == HotkeyAction::CloseHalf);
    }

    void handle_search(const Input& in) {
        switch (in.type) {
            case Input::Type::Escape: mode_ = Mode::Normal; return;
            case Input::Type::Backspace: pop_utf8(input_); return;
            case Input::Type::Enter: {
                mode_ = Mode::Normal;
                if (input_.empty()) return;
                post([inbox = inbox_, text = input_](BrokerHandle& h, MessageLog& log) {
                    auto hits = h.search_symbol(text);
                    if (!hits) return log.add(fmt::format("search \"{}\" failed: {}", text, hits.error()));
                    if (hits->empty()) return log.add(fmt::format("search \"{}\": nothing found", text));
                    inbox->deliver([hits = std::move(*hits)](Screen& s) { s.pick_symbol(hits); });
                });
                return;
            }
            case Input::Type::Key:
                if (!in.key.alt && in.key.kind == Key::Kind::Char && in.key.ch >= 0x20) util::append_utf8(input_, in.key.ch);
                return;
            default: return;
        }
    }

    void pick_symbol(const std::vector<SymbolSuggest>& hits) {
        PickList list;
        list.title = "Pick a symbol (Enter adds it to the watchlist, Esc cancels)";
        std::vector<std::string> symbols;
        for (const SymbolSuggest& s : hits) {
            if (!s.name) continue;
            symbols.push_back(*s.name);
            list.items.push_back(fmt::format("{:<10} {:<10} {}", *s.name, s.type.value_or(""), s.description.value_or("")));
        }
        if (symbols.empty()) return c_.log.add("search: no hit had a symbol");
        list.on_pick = [this, symbols](std::size_t i) { watch(symbols[i]); };
        open_pick(std::move(list));
    }

    void watch(const std::string& symbol) {
        std::vector<std::string> all;
        const bool added = c_.live.update([&](LiveData& d) {
            const bool fresh = d.watch(symbol);
            all = d.watchlist;
            return fresh;
        });
        c_.log.add(added ? fmt::format("{} added to the watchlist", symbol) : fmt::format("{} is on the watchlist", symbol));
        post([all](BrokerHandle& h, MessageLog& log) {
            if (auto s = h.subscribe_quotes(all); !s) log.add(fmt::format("quote subscription failed: {}", s.error()));
        });
    }

    void pick_account() {
        std::vector<Account> accounts;
        std::optional<std::string> current;
        c_.live.read([&](const LiveData& d) {
            accounts = d.state.accounts;
            current = d.state.current_account_id();
        });
        if (accounts.empty()) return c_.log.add("switch account: the broker listed no accounts");
        PickList list;
        list.title = "Switch account (Enter switches, Esc cancels)";
        for (const Account& a : accounts) {
            list.items.push_back(fmt::format("{} {} ({}) {}", a.id == current ? "*" : " ", a.id, a.accountCode.value_or("?"),
                                             a.paperMoney && *a.paperMoney ? "paper" : "LIVE"));
        }
        list.on_pick = [this, accounts](std::size_t i) {
            const std::string id = accounts[i].id;
            LiveState& live = c_.live;
            post([id, &live](BrokerHandle& h, MessageLog& log) {
                if (auto s = h.switch_account(id); !s) return log.add(fmt::format("switch to {} failed: {}", id, s.error()));
                // The back end now works on the new account; the state follows it.
                live.update([&](LiveData& d) { d.state.apply(events::AccountSwitched{id}); });
                log.add(fmt::format("switched to account {}", id));
            });
        };
        open_pick(std::move(list));
    }

    void open_pick(PickList list) {
        pick_ = std::move(list);
        mode_ = Mode::Pick;
    }

    void handle_pick(const Input& in) {
        switch (in.type) {
            case Input::Type::Escape: mode_ = Mode::Normal; return;
            case Input::Type::Up:
                if (pick_.selected > 0) --pick_.selected;
                return;
            case Input::Type::Down:
                if (pick_.selected + 1 < pick_.items.size()) ++pick_.selected;
                return;
            case Input::Type::Enter:
                mode_ = Mode::Normal;
                if (pick_.on_pick && pick_.selected < pick_.items.size()) pick_.on_pick(pick_.selected);
                return;
            case Input::Type::Key:
                if (in.key.ch == 'j') return handle_pick({Input::Type::Down});
                if (in.key.ch == 'k') return handle_pick({Input::Type::Up});
                return;
            default: return;
        }
    }

    void run_inbox() {
        for (auto& action : inbox_->take()) {
            action(*this);
            dirty_ = true;
        }
    }

    UiContext c_;
    ViewModel view_;
    Pane focus_ = Pane::Positions;
    std::size_t selected_[kPaneCount] = {0, 0, 0};
    std::size_t top_[kPaneCount] = {0, 0, 0};
    Mode mode_ = Mode::Normal;
    bool dirty_ = true;
    bool quit_ = false;
    std::string input_;
    std::string prompt_;
    std::function<void()> on_confirm_;
    TicketForm ticket_;
    PickList pick_;
    std::shared_ptr<Inbox<Screen>> inbox_ = std::make_shared<Inbox<Screen>>();
};

}  // namespace

std::vector<Key> reserved_keys() {
    std::vector<Key> keys;
    for (char c : std::string_view("?/bscxahqjk")) keys.push_back(Key::character(static_cast<char32_t>(c)));
    return keys;
}

void run_ui(UiContext context) {
    Screen screen(std::move(context));
    screen.run();
}

}  // namespace corvane::tui
