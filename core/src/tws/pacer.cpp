#include "tws/pacer.h"

#include <algorithm>

namespace corvane::tws {

std::chrono::steady_clock::time_point next_send_time(
    const std::deque<std::chrono::steady_clock::time_point>& sent,
    std::chrono::steady_clock::time_point now, const PacerLimits& limits) {
    if (limits.messages <= 0 || sent.size() < static_cast<std::size_t>(limits.messages)) return now;
    const auto oldest = sent[sent.size() - static_cast<std::size_t>(limits.messages)];
    return std::max(now, oldest + limits.window);
}

Pacer::Turn::~Turn() {
    if (pacer_) pacer_->release();
}

Pacer::Pacer(PacerLimits limits) : limits_(limits) {}

Pacer::Turn Pacer::take(Urgency urgency) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    auto& queue = urgency == Urgency::Urgent ? urgent_ : normal_;
    queue.push_back(ticket);
    for (;;) {
        if (closed_) break;
        if (!busy_ && is_next(ticket)) {
            const auto now = Clock::now();
            const auto at = next_send_time(sent_, now, limits_);
            if (at <= now) break;
            // An urgent turn asked for meanwhile goes first: look again when woken.
            changed_.wait_until(lock, at);
        } else {
            changed_.wait(lock);
        }
    }
    queue.erase(std::find(queue.begin(), queue.end(), ticket));
    busy_ = !closed_;
    return Turn(closed_ ? nullptr : this);
}

bool Pacer::is_next(std::uint64_t ticket) const {
    if (!urgent_.empty()) return urgent_.front() == ticket;
    return !normal_.empty() && normal_.front() == ticket;
}

void Pacer::sent() {
    std::lock_guard lock(mutex_);
    sent_.push_back(Clock::now());
    while (sent_.size() > static_cast<std::size_t>(std::max(limits_.messages, 0))) sent_.pop_front();
}

void Pacer::release() {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    changed_.notify_all();
}

void Pacer::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::size_t Pacer::waiting() const {
    std::lock_guard lock(mutex_);
    return urgent_.size() + normal_.size();
}

}  // namespace corvane::tws
