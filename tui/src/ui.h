#pragma once
// The drawing thread: lays the view out on the terminal, reads keys and turns them into
// requests. Returns when the trader quits or a signal arrives.

#include <cstdint>
#include <memory>
#include <vector>

#include "broker.h"
#include "guards.h"
#include "hotkeys.h"
#include "live_state.h"
#include "message_log.h"
#include "terminal.h"

namespace corvane::tui {

struct UiContext {
    Terminal& terminal;
    LiveState& live;
    MessageLog& log;
    std::shared_ptr<BrokerHandle> handle;
    const HotkeyTable& hotkeys;
    std::uint64_t refresh_ms = 100;
    GuardSettings guards{};
    bool allow_live = false;  // [account] allow_live: a live account may be switched to
    bool bell = false;        // ring on fills and rejections
};

void run_ui(UiContext context);

// The keys the screen itself uses; hotkeys may not take them.
std::vector<Key> reserved_keys();

}  // namespace corvane::tui
