#pragma once
// Watching the link to TWS for a reconnecting layer: the socket's end, TWS's notices about its
// own link to IB, and a probe that tells a quiet TWS from one that stopped answering.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ibkr/handle.h"
#include "link_signal.h"
#include "tws/records.h"

namespace corvane::ibkr {

// What a connection-level notice (id -1) says about the link: 1100 lost, 1101 restored with
// the subscriptions lost, 1102 restored, 1300 the API connection dropped, 2100-2199 farm and
// status notices as warnings. Nothing for other messages.
std::optional<LinkSignal> link_signal_of(const tws::ErrorMessage& notice);

// When to probe a quiet TWS and when a probe that brought nothing means it stopped answering.
class TwsProbe {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { None, Probe, Lost };

    TwsProbe(std::chrono::milliseconds after, std::chrono::milliseconds timeout)
        : after_(after), timeout_(timeout) {}

    // `last_received`: when TWS last sent anything. Probe after `after` of quiet; Lost when
    // nothing arrived within `timeout` of the probe.
    Action check(Clock::time_point now, Clock::time_point last_received);
    // "TWS sent nothing for 10 s and did not answer a probe within 5 s"
    std::string silence_text() const;

private:
    std::chrono::milliseconds after_;
    std::chrono::milliseconds timeout_;
    std::optional<Clock::time_point> probe_sent_;
};

// Runs the watch on a thread of its own until the handle's shutdown flag is set (then it ends
// without a report) or the link is lost (reported once, then it ends).
void start_link_watch(std::shared_ptr<IbkrHandle> handle, LinkWatch watch);

}  // namespace corvane::ibkr
