#pragma once
// An input mode over the panes: it takes every key while open and draws itself on top.
// One file per mode (mode_*.cpp); the normal mode, with no mode open, is normal_input.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "judging.h"
#include "hotkeys.h"
#include "terminal.h"
#include "ticket.h"
#include "types.h"

namespace corvane::journal {
class Recorder;
}

namespace corvane::tui {

class Screen;

class Mode {
public:
    virtual ~Mode() = default;
    virtual void on_input(const Input& input, Screen& screen) = 0;
    virtual void draw(Terminal& terminal, Screen& screen) = 0;
    // The footer line while the mode is open.
    virtual std::string footer() const = 0;
    // True for a question the trader must answer (drawn in the prompt style).
    virtual bool asks() const { return false; }
    // Called before each draw while the kept data moved: a question may withdraw itself.
    virtual void tick(Screen&) {}
};

struct PickList {
    std::string title;
    std::vector<std::string> items;
    std::size_t selected = 0;
    std::function<void(Screen&, std::size_t)> on_pick;
};

// The keys and the configured hotkeys with the guards' settings; any key closes it.
std::unique_ptr<Mode> help_mode(const HotkeyTable& hotkeys, const GuardSettings& guards);
// The order ticket; Enter checks it and asks before placing.
std::unique_ptr<Mode> ticket_mode(TicketForm form);
// What changed under an open question, or nothing: the question is then withdrawn.
using QuestionWatch = std::function<std::optional<std::string>(Screen&)>;
// A yes/no question: y runs `yes`; n or Escape writes "not sent: {prompt}" (or `no_line`). When
// `watch` answers, the question closes with "withdrawn ({what changed}): {prompt}".
std::unique_ptr<Mode> confirm_mode(std::string prompt, std::function<void(Screen&)> yes,
                                   std::string no_line = {}, QuestionWatch watch = {});
// Typing a symbol to search for.
std::unique_ptr<Mode> search_mode();
// Picking one of a list.
std::unique_ptr<Mode> pick_mode(PickList list);
// Every line of the message log, wrapped, with scroll-back and search.
std::unique_ptr<Mode> log_mode();
// Today's finished orders.
std::unique_ptr<Mode> history_mode();
// Today's fills from the journal (when there is one) and the session, newest first.
std::unique_ptr<Mode> fills_mode(const journal::Recorder* recorder);

}  // namespace corvane::tui
