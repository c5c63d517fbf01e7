#pragma once
// Keeps what one client sends within TWS's message rate. TWS takes at most 50 messages a second
// from a client and answers more with error 100 ("Max rate of messages per second has been
// exceeded"), then drops the connection. Every request takes a turn here before it is written:
// turns go one at a time, urgent ones (orders, cancels) before the others and each kind in the
// order asked; a turn is granted at once while the rate leaves room, so a lone request waits for
// nothing, and a burst waits instead of being refused.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace corvane::tws {

struct PacerLimits {
    int messages = 50;
    // A second and a tenth: TWS counts by arrival, and a message can reach TWS later than the
    // one sent after it is read (a busy reader, a retransmission); the tenth keeps such jitter
    // from putting a 51st message into one of TWS's seconds.
    std::chrono::milliseconds window{1100};
};

enum class Urgency { Normal, Urgent };

// The earliest time the next message may go, given the send times of earlier messages (oldest
// first): now while fewer than `messages` went out within the last window, else when the oldest
// of the last `messages` sends leaves it.
std::chrono::steady_clock::time_point next_send_time(
    const std::deque<std::chrono::steady_clock::time_point>& sent,
    std::chrono::steady_clock::time_point now, const PacerLimits& limits);

class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    // The right to send; held while the message is written, released on destruction.
    class Turn {
    public:
        Turn(Turn&& other) noexcept : pacer_(other.pacer_) { other.pacer_ = nullptr; }
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();

    private:
        friend class Pacer;
        explicit Turn(Pacer* pacer) : pacer_(pacer) {}
        Pacer* pacer_;
    };

    explicit Pacer(PacerLimits limits = {});

    // Blocks until it is this caller's turn and the rate allows a message.
    Turn take(Urgency urgency);
    // Records one message written under the current turn.
    void sent();
    // Lets every waiting and later turn through at once (the connection is closing; the sends
    // fail on their own).
    void close();
    // Callers waiting for a turn (for tests).
    std::size_t waiting() const;

private:
    void release();
    // Whether `ticket` is next: the oldest urgent one, else the oldest normal one.
    bool is_next(std::uint64_t ticket) const;

    const PacerLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool closed_ = false;
    std::uint64_t next_ticket_ = 0;
    std::deque<std::uint64_t> urgent_;
    std::deque<std::uint64_t> normal_;
    std::deque<Clock::time_point> sent_;  // the last `messages` send times, oldest first
};

}  // namespace corvane::tws
