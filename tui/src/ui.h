#pragma once
// The drawing thread: lays the view out on the terminal, reads keys and turns them into
// requests for the worker. Returns when the trader quits or a signal arrives.

#include <cstdint>
#include <memory>

#include "broker.h"
#include "hotkeys.h"
#include "live_state.h"
#include "message_log.h"
#include "terminal.h"
#include "worker.h"

namespace corvane::tui {

struct UiContext {
    Terminal& terminal;
    LiveState& live;
    MessageLog& log;
    Worker& worker;
    std::shared_ptr<BrokerHandle> handle;
    const HotkeyTable& hotkeys;
    std::uint64_t refresh_ms = 100;
};

void run_ui(UiContext context);

// The keys the screen itself uses; hotkeys may not take them.
std::vector<Key> reserved_keys();

}  // namespace corvane::tui
