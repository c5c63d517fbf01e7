#include "watch.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "config.h"
#include "event_lines.h"
#include "restored_fills.h"
#include "exit_status.h"
#include "output.h"
#include "connect.h"
#include "session/lasting_session.h"
#include "util/diag.h"
#include "util/errno_text.h"

namespace corvane::cli {

namespace {

// How often the loop looks at the stop flag while no event comes.
constexpr auto kPoll = std::chrono::milliseconds(200);

std::atomic<int> g_stop_signal{0};

void on_stop_signal(int sig) { g_stop_signal.store(sig); }

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) sigaction(sig, &action, nullptr);
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The first snapshot as the events it stands for, so the stream begins with the account as it is.
std::vector<BrokerEvent> snapshot_events(const AppState& state) {
    std::vector<BrokerEvent> out;
    const std::string account = state.current_account_id().value_or(std::string());
    if (state.metrics) out.emplace_back(events::AccountMetrics{account, *state.metrics});
    out.emplace_back(events::Positions{account, state.positions});
    out.emplace_back(events::Orders{account, state.orders});
    return out;
}

// The layer's threads may be inside a request: end without static teardown under them.
[[noreturn]] void end(session::LastingSession& linked, int status) {
    linked.handle->disconnect();
    std::fflush(nullptr);
    std::_Exit(status);
}

enum class Written { Ok, ReaderGone, Failed };

Written write_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        auto written = write_stdout(line);
        if (written) continue;
        // A closed pipe is the reader's wish (`watch | head`), not an error.
        if (written.error() == EPIPE) return Written::ReaderGone;
        output_failed(written.error() == 0 ? std::string("short write") : util::errno_text(written.error()));
        return Written::Failed;
    }
    return Written::Ok;
}

}  // namespace

int run_watch(std::optional<std::string> config_path, bool json, const std::vector<std::string>& symbols) {
    const auto config = Config::load(std::move(config_path));
    if (!config) {
        util::diag("Error loading config: {}", config_failure_text(config.error()));
        return kExitFailure;
    }
    install_stop_handlers();
    util::diag("Connecting to {}...", connect_target(*config));
    auto linked = session::open(*config, session::link_timings(config->link));
    if (!linked) {
        util::diag("Connection failed: {}", linked.error());
        return kExitFailure;
    }
    const std::unordered_set<std::string> watched(symbols.begin(), symbols.end());
    if (!symbols.empty())
        if (auto asked = linked->handle->watch_quotes(symbols); !asked)
            util::diag("Cannot watch the quotes: {}", asked.error());

    AppState state = std::move(linked->state);
    RestoredFills restored;
    auto show = [&](BrokerEvent& event) {
        restored.pass(event, state);
        const LineContext context{watched, state.instruments, json, now_ms()};
        const Written written = write_lines(event_lines(event, context));
        state.apply(std::move(event));
        return written;
    };
    for (BrokerEvent& event : snapshot_events(state)) {
        if (const Written w = show(event); w != Written::Ok) end(*linked, w == Written::Failed ? kExitFailure : kExitOk);
    }
    std::vector<BrokerEvent> batch;
    while (g_stop_signal.load() == 0) {
        batch.clear();
        const auto got = linked->events.recv_all_until(batch, std::chrono::steady_clock::now() + kPoll);
        if (!got && got.error() == RecvError::Disconnected) {
            util::diag("The event stream ended");
            end(*linked, kExitFailure);
        }
        for (BrokerEvent& event : batch) {
            if (const Written w = show(event); w != Written::Ok) end(*linked, w == Written::Failed ? kExitFailure : kExitOk);
        }
    }
    end(*linked, kExitOk);
}

}  // namespace corvane::cli
