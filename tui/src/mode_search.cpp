// The search mode: a symbol to look up; the hits come back as a list to pick from.

#include <fmt/format.h>

#include "actions.h"
#include "mode.h"
#include "screen.h"
#include "text_input.h"

namespace corvane::tui {

namespace {

class SearchMode final : public Mode {
public:
    void on_input(const Input& in, Screen& s) override {
        switch (in.type) {
            case Input::Type::Escape: return s.close_mode();
            case Input::Type::Enter:
                s.close_mode();
                if (!text_.empty()) s.actions().search(text_);
                return;
            default: edit_text(text_, in); return;
        }
    }
    void draw(Terminal&, Screen&) override {}
    std::string footer() const override {
        return fmt::format(" Search symbol: {}_   (Enter search, Esc cancel)", text_);
    }

private:
    std::string text_;
};

}  // namespace

std::unique_ptr<Mode> search_mode() { return std::make_unique<SearchMode>(); }

}  // namespace corvane::tui
