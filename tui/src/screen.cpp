#include "screen.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "actions.h"
#include "clock.h"
#include "draw.h"
#include "requests.h"

namespace corvane::tui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kFooter =
    " ?:help Tab:pane /:find b/s:order m:modify c:cancel K:cancel all x:close F:flatten a:acct q:quit";

}  // namespace

void ScreenInbox::deliver(std::function<void(Screen&)> action) {
    std::lock_guard lock(mutex_);
    actions_.push_back(std::move(action));
}

std::vector<std::function<void(Screen&)>> ScreenInbox::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(actions_, {});
}

Screen::Screen(UiContext context) : c_(std::move(context)), lanes_(c_.handle, c_.log) {
    shown_account_ = c_.kept.read([](const KeptData& d) { return d.state.current_account_id(); });
    alerts_seen_ = c_.kept.read([](const KeptData& d) { return d.alerts; });
    const auto watchlist = c_.kept.read([](const KeptData& d) { return d.watchlist; });
    if (!watchlist.empty()) {
        lanes_.lookup("quote subscription",
                      [watchlist](BrokerHandle& h, MessageLog& log) { subscribe_watchlist(h, watchlist, log); });
    }
}

// The rows a pane of `rect` shows, kept in step with draw_table_pane's scrolling.
RowWindow Screen::window(Pane pane, const Rect& rect) {
    const auto visible = static_cast<std::size_t>(std::max(rect.height - 2, 0));
    return {selection(pane).scroll(visible), visible};
}

const ViewModel& Screen::refresh_view() {
    const ViewInput input{c_.handle->broker_name(), c_.handle->connected(), now(), c_.guards.quote_max_age_ms};
    const auto layout = layout_for(c_.terminal.rows(), c_.terminal.cols());
    c_.kept.read([&](const KeptData& d) {
        const ListsChanged changed = update_lists(view_, d, input);
        follow_account();
        if (changed.positions) selection(Pane::Positions).update(view_.positions.ids);
        if (changed.orders) selection(Pane::Orders).update(view_.orders.ids);
        if (changed.watchlist) selection(Pane::Watchlist).update(view_.watchlist.ids);
        selection(focus_).select_first_once();
        ViewWindows windows{{0, 0}, {0, 0}, {0, 0}};
        if (layout) {
            windows = {window(Pane::Positions, layout->positions), window(Pane::Orders, layout->orders),
                       window(Pane::Watchlist, layout->watchlist)};
        }
        format_rows(view_, d, input, windows);
    });
    return view_;
}

// Another account's rows are other rows: nothing stays selected across a switch.
void Screen::follow_account() {
    std::optional<std::string> id;
    if (view_.current_account) id = view_.current_account->id;
    if (id == shown_account_) return;
    shown_account_ = id;
    for (Selection& s : selections_) s.clear();
}

void Screen::move_focus(int step) {
    focus_ = static_cast<Pane>(((static_cast<int>(focus_) + step) % kPaneCount + kPaneCount) % kPaneCount);
}

void Screen::open(std::unique_ptr<Mode> mode) { next_mode_ = std::move(mode); }

void Screen::close_mode() { next_mode_ = std::unique_ptr<Mode>(); }

void Screen::handle(const Input& in) {
    if (in.type == Input::Type::Resize) return;
    // The size now, not at the last draw: a key may come between a resize and its redraw.
    too_small_ = !layout_for(c_.terminal.rows(), c_.terminal.cols());
    if (too_small_) {
        // Nothing is drawn, so nothing may act on it: q alone still works.
        if (in.type == Input::Type::Key && !in.key.alt && in.key.ch == 'q' && lanes_.pending_count() == 0) return quit();
        if (!told_too_small_) {
            c_.log.add("key ignored: the screen is too small to show what it would act on");
            told_too_small_ = true;
        }
        return;
    }
    if (mode_) mode_->on_input(in, *this);
    else normal_input(in, *this);
    if (next_mode_) {
        mode_ = std::move(*next_mode_);
        next_mode_.reset();
    }
}

void Screen::ring() {
    const std::uint64_t alerts = c_.kept.read([](const KeptData& d) { return d.alerts; });
    if (alerts == alerts_seen_) return;
    alerts_seen_ = alerts;
    if (c_.bell) c_.terminal.beep();
}

void Screen::draw(const std::string& clock) {
    Terminal& t = c_.terminal;
    t.clear();
    const auto layout = layout_for(t.rows(), t.cols());
    too_small_ = !layout;
    if (!layout) {
        draw_too_small(t, kMinCols, kMinRows);
        t.present();
        return;
    }
    told_too_small_ = false;
    refresh_view();
    draw_header(t, view_, clock);
    draw_metrics(t, layout->metrics, view_);
    const struct {
        Pane pane;
        Rect rect;
        const char* name;
        const Table& table;
        bool loading;
        bool not_loaded;
        const std::vector<Mark>* marks;
    } panes[] = {
        {Pane::Positions, layout->positions, "Positions", view_.positions, view_.positions_loading,
         view_.positions_not_loaded, nullptr},
        {Pane::Orders, layout->orders, "Orders", view_.orders, view_.orders_loading, view_.orders_not_loaded, nullptr},
        {Pane::Watchlist, layout->watchlist, "Watchlist", view_.watchlist, false, false, &view_.watch_marks},
    };
    for (const auto& p : panes) {
        PaneLook look;
        look.title = p.name;
        look.focused = focus_ == p.pane;
        look.empty_text = p.pane == Pane::Watchlist ? "No symbols yet: / searches."
                          : p.not_loaded                  ? "Not loaded."
                                                          : "None.";
        if (p.pane != Pane::Watchlist) look.note = stale_note(view_, p.loading, p.not_loaded);
        look.loading = p.loading && !p.not_loaded;
        look.marks = p.marks;
        draw_table_pane(t, p.rect, p.table, selection(p.pane), look);
    }
    draw_messages(t, layout->messages, c_.log.newest(static_cast<std::size_t>(layout->messages.height - 1)),
                  pending_lines(lanes_.pending(), now().steady_ms));
    draw_footer(t, layout->footer_row, mode_ ? mode_->footer() : std::string(kFooter), mode_ && mode_->asks());
    if (mode_) mode_->draw(t, *this);
    t.present();
}

void Screen::run(Actions& actions) {
    actions_ = &actions;
    auto last_draw = Clock::time_point{};
    std::uint64_t drawn_state = ~0ull, drawn_log = ~0ull;
    std::string drawn_clock;
    const auto refresh = std::chrono::milliseconds(std::max<std::uint64_t>(c_.refresh_ms, 1));
    while (!quit_ && g_signal.load() == 0) {
        for (auto& action : inbox_->take()) {
            action(*this);
            if (next_mode_) {
                mode_ = std::move(*next_mode_);
                next_mode_.reset();
            }
            dirty_ = true;
        }
        ring();
        if (mode_ && c_.kept.version() != ticked_state_) {
            ticked_state_ = c_.kept.version();
            mode_->tick(*this);
            if (next_mode_) {
                mode_ = std::move(*next_mode_);
                next_mode_.reset();
                dirty_ = true;
            }
        }
        actions.ask_history_if_wanted();
        const auto at = Clock::now();
        const std::string clock = local_clock(now().wall_ms);
        const bool changed = dirty_ || c_.kept.version() != drawn_state || c_.log.version() != drawn_log ||
                             clock != drawn_clock;
        int wait_ms = 200;  // enough to keep the clock's second (and the pending times) current
        if (changed) {
            if (at - last_draw >= refresh) {
                drawn_state = c_.kept.version();
                drawn_log = c_.log.version();
                drawn_clock = clock;
                dirty_ = false;
                draw(clock);
                last_draw = Clock::now();
            } else {
                wait_ms = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(refresh - (at - last_draw)).count());
            }
        }
        const Input input = c_.terminal.read(std::max(wait_ms, 1));
        if (input.type != Input::Type::None) {
            handle(input);
            dirty_ = true;
        }
    }
}

}  // namespace corvane::tui
