#include "app.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "config.h"
#include "journal/recorder.h"
#include "connect.h"
#include "hotkeys.h"
#include "key_table.h"
#include "kept_state.h"
#include "message_log.h"
#include "session/lasting_session.h"
#include "terminal.h"
#include "terminal_check.h"
#include "theme.h"
#include "ui.h"
#include "util/diag.h"

namespace corvane::tui {

namespace {

bool no_color_requested() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr;
}

// Until the screen is up, diagnostics also reach standard error, as the CLI's do.
std::atomic<bool> g_echo_stderr{true};

void echo_stderr(std::string_view line) {
    std::string whole = std::string(line) + "\n";
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, whole.data(), whole.size());
}

// Once the stream runs, its threads (and the worker) may be inside a request: the process ends
// without static teardown under them, as the CLI's probe does.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int run_app(std::optional<std::string> config_path) {
    static MessageLog log;  // outlives every thread that writes into it
    util::set_diag_sink([](std::string_view line) {
        log.add(line);
        if (g_echo_stderr.load()) echo_stderr(line);
    });

    // Before the login: a terminal that cannot show the screen is said at once, by name.
    if (const auto problem = terminal_problem(probe_terminal())) {
        util::diag("{}", *problem);
        return 1;
    }

    const auto config = Config::load(std::move(config_path));
    if (!config) {
        util::diag("Error loading config: {}", config_failure_text(config.error()));
        return 1;
    }
    if (config->tui.debug_log) {
        if (const auto problem = log.open_debug_log(*config->tui.debug_log))
            util::diag("[tui] cannot open debug log {}: {}", *config->tui.debug_log, *problem);
    }
    const ThemeChoice theme = choose_theme(config->theme, no_color_requested());
    if (theme.problem) util::diag("[tui] {}", *theme.problem);
    const HotkeyTable hotkeys = bind_hotkeys(config->hotkeys, reserved_keys());
    for (const std::string& problem : hotkeys.problems) util::diag("[tui] {}", problem);

    util::diag("Connecting to {}...", connect_target(*config));
    // The layer keeps the link through the day: it reconnects, resubscribes and resyncs by
    // itself, and reports the link state as events. It lives until the process ends.
    auto linked = session::open(*config, session::link_timings(config->link));
    if (!linked) {
        util::diag("Connection failed: {}", linked.error());
        return 1;
    }

    // Told once at the start; with [journal] required every order is refused with the reason.
    if (const auto recorder = journal::Recorder::for_config(config->journal); recorder->problem())
        util::diag("[journal] {}{}", recorder->problem()->display(),
                   recorder->required() ? ": no orders are sent ([journal] required = true)" : "");
    install_signal_handlers();
    auto terminal = Terminal::open(theme.name);
    if (!terminal) {
        util::diag("{}", terminal.error());
        end_process(1);
    }
    g_echo_stderr.store(false);

    static KeptState kept(std::move(linked->state));
    kept.update([](KeptData& d) { d.watch_held_symbols(); });
    static std::atomic<bool> stop{false};
    std::thread events([rx = std::move(linked->events), handle = linked->handle]() mutable {
        run_event_loop(std::move(rx), kept, stop, log, [handle] { return handle->connected(); });
    });
    events.detach();

    run_ui({**terminal, kept, log, linked->handle, hotkeys, config->tui.refresh_ms, config->guards,
            config->account.allow_live, config->tui.bell, journal::Recorder::for_config(config->journal)});

    stop.store(true);
    terminal->reset();  // the terminal is back to normal before anything else
    g_echo_stderr.store(true);
    const int sig = g_signal.load();
    if (sig != 0) util::diag("corvane-tui: stopped by signal {}", sig);
    end_process(sig != 0 ? 128 + sig : 0);
}

}  // namespace corvane::tui
