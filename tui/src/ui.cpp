#include "ui.h"

#include "actions.h"
#include "screen.h"

namespace corvane::tui {

void run_ui(UiContext context) {
    Screen screen(std::move(context));
    Actions actions(screen);
    screen.run(actions);
}

}  // namespace corvane::tui
