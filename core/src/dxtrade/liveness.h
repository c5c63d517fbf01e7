#pragma once
// Whether a watched push channel is alive: when to ping it and when its silence means it is
// gone. A pure clock-driven rule, so that the stream thread's timing is testable.

#include <chrono>
#include <optional>
#include <string>

#include "link_signal.h"

namespace corvane::dxtrade {

class PushLiveness {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { None, Ping, Lost };

    PushLiveness(const LinkWatch& watch, Clock::time_point now);

    // Anything at all arrived: data, a heartbeat, a pong.
    void heard(Clock::time_point now) { last_heard_ = now; }
    // Called when a read timed out: ping after `ping` of quiet (once per `ping`), lost after
    // `silence` of it.
    Action on_quiet(Clock::time_point now);
    // The socket read timeout that lets on_quiet run often enough: the shortest of `longest`
    // and the watch's intervals.
    std::chrono::milliseconds read_timeout(std::chrono::milliseconds longest) const;
    // "no frame on the push channel for N s"
    std::string silence_text() const;

private:
    std::chrono::milliseconds silence_;
    std::chrono::milliseconds ping_;
    Clock::time_point last_heard_;
    std::optional<Clock::time_point> last_ping_;
};

}  // namespace corvane::dxtrade
