#include "dxtrade/liveness.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::dxtrade {

PushLiveness::PushLiveness(const LinkWatch& watch, Clock::time_point now)
    : silence_(watch.silence), ping_(watch.ping), last_heard_(now) {}

PushLiveness::Action PushLiveness::on_quiet(Clock::time_point now) {
    const auto quiet = now - last_heard_;
    if (silence_.count() > 0 && quiet >= silence_) return Action::Lost;
    if (ping_.count() > 0 && quiet >= ping_ && (!last_ping_ || now - *last_ping_ >= ping_)) {
        last_ping_ = now;
        return Action::Ping;
    }
    return Action::None;
}

std::chrono::milliseconds PushLiveness::read_timeout(std::chrono::milliseconds longest) const {
    auto timeout = longest;
    if (ping_.count() > 0) timeout = std::min(timeout, ping_);
    // A few looks within the silence bound, so that it is kept closely.
    if (silence_.count() > 0) timeout = std::min(timeout, std::max(silence_ / 4, std::chrono::milliseconds(1)));
    return timeout;
}

std::string PushLiveness::silence_text() const {
    const auto ms = silence_.count();
    if (ms % 1000 == 0) return fmt::format("no frame on the push channel for {} s", ms / 1000);
    return fmt::format("no frame on the push channel for {} ms", ms);
}

}  // namespace corvane::dxtrade
