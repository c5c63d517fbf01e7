#pragma once
// The drawing thread: lays the view out on the terminal, reads keys and turns them into
// requests. Returns when the trader quits or a signal arrives.

#include <vector>

#include "keys.h"
#include "ui_context.h"

namespace corvane::tui {

void run_ui(UiContext context);

}  // namespace corvane::tui
