#pragma once
// The screen manager: the loop that draws and reads keys, the focused pane, the selections
// (by row identity), the view last built, and the input mode on top (help, ticket, confirm,
// search, pick, log, history; none is the normal mode).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lanes.h"
#include "layout.h"
#include "mode.h"
#include "selection.h"
#include "ui_context.h"
#include "view_model.h"

namespace corvane::tui {

enum class Pane { Positions, Orders, Watchlist };
inline constexpr int kPaneCount = 3;

class Actions;
class Screen;

// Results of requests that the drawing thread must act on (a list to pick from), handed over
// under a lock and run by the drawing thread before its next key. Shared, so that a request
// finishing after the screen is gone has somewhere harmless to put its result.
class ScreenInbox {
public:
    void deliver(std::function<void(Screen&)> action);
    std::vector<std::function<void(Screen&)>> take();

private:
    std::mutex mutex_;
    std::vector<std::function<void(Screen&)>> actions_;
};

class Screen {
public:
    explicit Screen(UiContext context);
    // Draws and reads keys until the trader quits; the keys act through `actions`.
    void run(Actions& actions);

    UiContext& context() { return c_; }
    MessageLog& log() { return c_.log; }
    KeptState& kept() { return c_.kept; }
    RequestLanes& lanes() { return lanes_; }
    Actions& actions() { return *actions_; }
    const std::shared_ptr<ScreenInbox>& inbox() const { return inbox_; }

    // The view as last built: what the trader sees.
    const ViewModel& view() const { return view_; }
    // Rebuilds the view from the kept data now (the selections follow their rows), so that a
    // key acts on the rows as they are, not as they were drawn a moment ago.
    const ViewModel& refresh_view();

    Pane focus() const { return focus_; }
    void move_focus(int step);
    Selection& selection(Pane pane) { return selections_[static_cast<int>(pane)]; }

    // Opens a mode over the panes (replacing any open one) once the current key is handled.
    void open(std::unique_ptr<Mode> mode);
    void close_mode();
    void quit() { quit_ = true; }

private:
    void handle(const Input& input);
    void draw(const std::string& clock);
    void follow_account();
    RowWindow window(Pane pane, const Rect& rect);
    void ring();

    UiContext c_;
    RequestLanes lanes_;
    Actions* actions_ = nullptr;  // while run() runs
    ViewModel view_;
    std::optional<std::string> shown_account_;
    Pane focus_ = Pane::Positions;
    Selection selections_[kPaneCount];
    std::unique_ptr<Mode> mode_;
    std::optional<std::unique_ptr<Mode>> next_mode_;  // set while a key is handled
    bool too_small_ = false;
    bool told_too_small_ = false;
    bool dirty_ = true;
    bool quit_ = false;
    std::uint64_t alerts_seen_ = 0;
    std::uint64_t ticked_state_ = ~0ull;
    std::shared_ptr<ScreenInbox> inbox_ = std::make_shared<ScreenInbox>();
};

// The keys of the normal mode (no mode open): moving, the panes, the keys that open a mode or
// trade, and the hotkeys.
void normal_input(const Input& input, Screen& screen);

}  // namespace corvane::tui
