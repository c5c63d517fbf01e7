// The ticket mode: the order ticket's fields, edited by name; Enter checks them and the guards,
// then asks before placing.

#include <fmt/format.h>

#include "actions.h"
#include "draw.h"
#include "mode.h"
#include "screen.h"
#include "text_input.h"

namespace corvane::tui {

namespace {

class TicketMode final : public Mode {
public:
    explicit TicketMode(TicketForm form) : form_(std::move(form)) {}

    void on_input(const Input& in, Screen& s) override {
        switch (in.type) {
            case Input::Type::Escape: return s.close_mode();
            case Input::Type::Up: case Input::Type::BackTab: return form_.next_field(-1);
            case Input::Type::Down: case Input::Type::Tab: return form_.next_field(1);
            case Input::Type::Left: return form_.cycle(-1);
            case Input::Type::Right: return form_.cycle(1);
            case Input::Type::Enter: return s.actions().submit_ticket(form_);
            default:
                if (std::string* text = form_.text(); text && edit_text(*text, in)) form_.error.clear();
                return;
        }
    }

    void draw(Terminal& t, Screen&) override {
        const Ticket& k = form_.ticket;
        std::vector<std::string> lines;
        std::optional<std::size_t> at;
        for (TicketField f : form_.fields()) {
            const std::string& value = form_.value(f);
            const bool here = f == form_.field();
            if (here) at = lines.size();
            lines.push_back(fmt::format("{:<14}{}{}", field_label(f, k.order_type), value,
                                        here ? (is_choice(f) ? "  <Left/Right>" : "_") : ""));
        }
        lines.emplace_back("");
        lines.push_back(form_.error.empty() ? "Enter: review   Up/Down/Tab: field   Esc: cancel" : "! " + form_.error);
        const std::string title =
            form_.modifies ? fmt::format("Modify order {}: {} {} {}", form_.modifies->orderChainId.value_or(
                                                                          form_.modifies->orderId.value_or("?")),
                                         k.order_type, k.side, k.symbol)
                           : fmt::format("Order ticket: {}", k.side);
        draw_box(t, title, lines, at);
    }
    std::string footer() const override { return " Order ticket: Enter reviews it, Esc cancels."; }

private:
    TicketForm form_;
};

}  // namespace

std::unique_ptr<Mode> ticket_mode(TicketForm form) { return std::make_unique<TicketMode>(std::move(form)); }

}  // namespace corvane::tui
