// The pick mode: one item of a list (a search hit, an account).

#include "draw.h"
#include "mode.h"
#include "screen.h"

namespace corvane::tui {

namespace {

class PickMode final : public Mode {
public:
    explicit PickMode(PickList list) : list_(std::move(list)) {}

    void on_input(const Input& in, Screen& s) override {
        const bool down = in.type == Input::Type::Down || (in.type == Input::Type::Key && in.key.ch == 'j');
        const bool up = in.type == Input::Type::Up || (in.type == Input::Type::Key && in.key.ch == 'k');
        if (down && list_.selected + 1 < list_.items.size()) ++list_.selected;
        if (up && list_.selected > 0) --list_.selected;
        if (in.type == Input::Type::Escape) s.close_mode();
        if (in.type == Input::Type::Enter) {
            s.close_mode();
            if (list_.on_pick && list_.selected < list_.items.size()) list_.on_pick(s, list_.selected);
        }
    }
    void draw(Terminal& t, Screen&) override { draw_box(t, list_.title, list_.items, list_.selected); }
    std::string footer() const override { return " Up/Down: choose   Enter: pick   Esc: cancel"; }

private:
    PickList list_;
};

}  // namespace

std::unique_ptr<Mode> pick_mode(PickList list) { return std::make_unique<PickMode>(std::move(list)); }

}  // namespace corvane::tui
