// The confirm mode: a yes/no question before something is sent.

#include <fmt/format.h>

#include "draw.h"
#include "mode.h"
#include "screen.h"

namespace corvane::tui {

namespace {

class ConfirmMode final : public Mode {
public:
    ConfirmMode(std::string prompt, std::function<void(Screen&)> yes, std::string no_line, QuestionWatch watch)
        : prompt_(std::move(prompt)), yes_(std::move(yes)), no_line_(std::move(no_line)), watch_(std::move(watch)) {}

    void tick(Screen& s) override {
        if (!watch_ || closed_) return;
        if (const auto changed = watch_(s)) {
            closed_ = true;
            s.close_mode();
            s.log().add(fmt::format("withdrawn ({}): {}", *changed, prompt_));
        }
    }

    void on_input(const Input& in, Screen& s) override {
        const bool key = in.type == Input::Type::Key && !in.key.alt;
        const bool yes = key && (in.key.ch == 'y' || in.key.ch == 'Y');
        const bool no = in.type == Input::Type::Escape || (key && (in.key.ch == 'n' || in.key.ch == 'N'));
        if ((!yes && !no) || closed_) return;
        closed_ = true;
        s.close_mode();
        if (yes) return yes_(s);
        s.log().add(no_line_.empty() ? fmt::format("not sent: {}", prompt_) : no_line_);
    }
    void draw(Terminal& t, Screen&) override {
        draw_box(t, "Confirm", {prompt_, "", "y: yes    n / Esc: no"}, std::nullopt);
    }
    std::string footer() const override { return fmt::format(" {}  [y/n]", prompt_); }
    bool asks() const override { return true; }

private:
    std::string prompt_;
    std::function<void(Screen&)> yes_;
    std::string no_line_;
    QuestionWatch watch_;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<Mode> confirm_mode(std::string prompt, std::function<void(Screen&)> yes, std::string no_line,
                                   QuestionWatch watch) {
    return std::make_unique<ConfirmMode>(std::move(prompt), std::move(yes), std::move(no_line), std::move(watch));
}

}  // namespace corvane::tui
