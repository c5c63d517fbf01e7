#include "ibkr/link_watch.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "util/diag.h"

namespace corvane::ibkr {

namespace {

constexpr std::chrono::milliseconds kLongestTick{200};

std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{} ms", d.count());
}

// Reports each notice; true when the watch is over (the link is lost).
bool take_notice(const tws::OrderUpdate& update, const LinkWatch& watch) {
    const auto* notice = std::get_if<tws::ErrorMessage>(&update);
    if (!notice) return false;
    auto signal = link_signal_of(*notice);
    if (!signal) return false;
    const bool lost = signal->kind == LinkSignalKind::Lost;
    watch.report(std::move(*signal));
    return lost;
}

void run_watch(std::shared_ptr<IbkrHandle> handle, LinkWatch watch) {
    const ShutdownFlag shutdown = handle->shutdown_flag();
    // The watch listens like the order stream does: notices with id -1 reach every listener.
    auto listen = [&]() -> Result<tws::Subscription<tws::OrderUpdate>> {
        auto client = handle->client();
        if (!client) return std::unexpected(client.error());
        return (*client)->order_updates();
    }();
    if (!listen) {
        if (!shutdown->load()) watch.report({LinkSignalKind::Lost, listen.error().message()});
        return;
    }
    TwsProbe probe(watch.probe_after, watch.probe_timeout);
    auto tick = kLongestTick;
    if (watch.probe_timeout.count() > 0) tick = std::min(tick, std::max(watch.probe_timeout / 4, std::chrono::milliseconds(1)));

    while (!shutdown->load()) {
        auto update = listen->next_for(tick);
        if (update) {
            if (take_notice(*update, watch)) return;
            continue;
        }
        if (update.error() == tws::NextError::Ended) {
            if (shutdown->load()) return;
            const Status why = listen->status();
            watch.report({LinkSignalKind::Lost, why ? "the TWS connection ended" : why.error().message()});
            return;
        }
        auto client = handle->client();
        if (!client) return;  // disconnected on purpose
        const auto action = probe.check(TwsProbe::Clock::now(), (*client)->last_received());
        if (action == TwsProbe::Action::Lost) {
            watch.report({LinkSignalKind::Lost, probe.silence_text()});
            return;
        }
        if (action == TwsProbe::Action::Probe) (void)(*client)->request_current_time();
    }
}

}  // namespace

std::optional<LinkSignal> link_signal_of(const tws::ErrorMessage& notice) {
    if (notice.id != -1) return std::nullopt;
    const std::string text = fmt::format("TWS {}: {}", notice.code, notice.text);
    switch (notice.code) {
        case 1100: return LinkSignal{LinkSignalKind::BrokerDown, text};
        case 1101: return LinkSignal{LinkSignalKind::RestoredDataLost, text};
        case 1102: return LinkSignal{LinkSignalKind::Restored, text};
        case 1300: return LinkSignal{LinkSignalKind::Lost, text};
        default: break;
    }
    if (notice.code >= 2100 && notice.code <= 2199) return LinkSignal{LinkSignalKind::Warning, text};
    return std::nullopt;
}

TwsProbe::Action TwsProbe::check(Clock::time_point now, Clock::time_point last_received) {
    if (after_.count() <= 0) return Action::None;
    if (probe_sent_ && last_received > *probe_sent_) probe_sent_.reset();  // answered
    if (probe_sent_) return now - *probe_sent_ >= timeout_ ? Action::Lost : Action::None;
    if (now - last_received < after_) return Action::None;
    probe_sent_ = now;
    return Action::Probe;
}

std::string TwsProbe::silence_text() const {
    return fmt::format("TWS sent nothing for {} and did not answer a probe within {}", seconds_text(after_),
                       seconds_text(timeout_));
}

void start_link_watch(std::shared_ptr<IbkrHandle> handle, LinkWatch watch) {
    try {
        std::thread(run_watch, std::move(handle), std::move(watch)).detach();
    } catch (const std::system_error& e) {
        util::diag("[ibkr] cannot start the link watch thread: {}", e.what());
    }
}

}  // namespace corvane::ibkr
