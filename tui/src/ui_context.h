#pragma once
// What the drawing thread works with: the terminal, the kept data, the log, the broker, the
// hotkeys and the guards' settings.

#include <cstdint>
#include <memory>

#include "broker.h"
#include "judging.h"
#include "hotkeys.h"
#include "journal/recorder.h"
#include "kept_state.h"
#include "message_log.h"
#include "terminal.h"

namespace corvane::tui {

struct UiContext {
    Terminal& terminal;
    KeptState& kept;
    MessageLog& log;
    std::shared_ptr<BrokerHandle> handle;
    const HotkeyTable& hotkeys;
    std::uint64_t refresh_ms = 100;
    GuardSettings guards{};
    bool allow_live = false;  // [account] allow_live: a live account may be switched to
    bool bell = false;        // ring on fills and rejections
    std::shared_ptr<journal::Recorder> journal;  // the order journal, for the fills view
};

}  // namespace corvane::tui
