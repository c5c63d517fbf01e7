#pragma once
// A stream of items that the connection's reader thread routes to one request (or to every
// listener of the unsolicited order messages). The reader pushes; the owner of the
// Subscription pulls, blocking, with a timeout or without waiting. A subscription ends when its
// request completes, TWS reports an error for it, it is cancelled, or the connection closes;
// items queued before the end are still delivered, then every read returns Ended.
//
// A Subscription is owned by one thread at a time; it may move between threads. Dropping it
// cancels it.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "tws/records.h"

namespace corvane::tws {

enum class NextError {
    Empty,    // try_next: nothing queued yet
    Timeout,  // next_for: nothing arrived in time
    Ended,    // the subscription is over and its queue drained
};

enum class EndReason {
    Completed,     // end marker or final reply received
    Cancelled,     // cancelled by its owner
    Error,         // TWS reported an error for this request
    Disconnected,  // the connection closed (or the client was released)
};

namespace detail {

// What a pusher needs to wake a subscription's reader, apart from the item type.
struct Wakeable : std::enable_shared_from_this<Wakeable> {
    std::mutex mutex;
    std::condition_variable ready;
    bool wake_deferred = false;  // under mutex: already in the current WakeBatch
};

// While one is alive on a thread, pushes made on that thread wake their readers once, when it
// ends, instead of once per item: the reader thread routes a whole socket read of messages
// before any subscriber is woken. One per thread at a time.
class WakeBatch {
public:
    WakeBatch() { current() = this; }
    ~WakeBatch() {
        current() = nullptr;
        for (auto& target : targets_) {
            {
                std::lock_guard lock(target->mutex);
                target->wake_deferred = false;
            }
            target->ready.notify_one();
        }
    }
    WakeBatch(const WakeBatch&) = delete;
    WakeBatch& operator=(const WakeBatch&) = delete;

    // Called with target.mutex held: true when the wake-up is left to the running batch.
    static bool defer(Wakeable& target) {
        WakeBatch* batch = current();
        if (!batch) return false;
        if (!target.wake_deferred) {
            target.wake_deferred = true;
            batch->targets_.push_back(target.shared_from_this());
        }
        return true;
    }

private:
    static WakeBatch*& current() {
        thread_local WakeBatch* batch = nullptr;
        return batch;
    }
    std::vector<std::shared_ptr<Wakeable>> targets_;
};

// A FIFO on a vector: the records are large (an open order is some thirty strings), and a deque
// would allocate a node for each one. Taken items leave moved-from slots until the queue empties.
template <class T>
class ItemQueue {
public:
    bool empty() const { return head_ == items_.size(); }
    void push(T&& item) { items_.push_back(std::move(item)); }
    T pop() {
        T item = std::move(items_[head_++]);
        if (empty()) clear();
        return item;
    }
    void clear() {
        items_.clear();
        head_ = 0;
    }
    // Replaces out's content with every queued item; out's old buffer becomes the queue's, so a
    // consumer that passes the same vector each time makes the steady state allocation-free.
    void take_all(std::vector<T>& out) {
        if (head_ != 0) items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
        out.clear();
        std::swap(items_, out);
    }

private:
    std::vector<T> items_;
    std::size_t head_ = 0;
};

template <class T>
struct SubscriptionState : Wakeable {
    // Each item replaces what is still queued: for streams whose every message is the whole
    // current state (P&L figures), so that a reader that falls behind holds one item, not all.
    bool latest_only = false;
    ItemQueue<T> items;
    std::optional<EndReason> end;
    std::optional<ErrorMessage> error;
    std::string end_text;

    // False once the subscription has ended; the item is dropped. The reader waits only after
    // finding the queue empty, so only the push that fills an empty queue needs to wake it.
    bool push(T&& item) {
        bool wake;
        {
            std::lock_guard lock(mutex);
            if (end) return false;
            wake = items.empty();
            if (latest_only) items.clear();
            items.push(std::move(item));
            if (wake && WakeBatch::defer(*this)) wake = false;
        }
        if (wake) ready.notify_one();
        return true;
    }

    // First end wins; later calls change nothing.
    void finish(EndReason reason, std::optional<ErrorMessage> err = std::nullopt,
                std::string text = {}) {
        {
            std::lock_guard lock(mutex);
            if (end) return;
            end = reason;
            error = std::move(err);
            end_text = std::move(text);
            if (reason == EndReason::Cancelled) items.clear();
        }
        ready.notify_all();
    }

    // Everything queued, in order, in one step: a consumer that keeps up with a burst takes the
    // lock once per batch instead of once per item, so the reader's pushes rarely wait on it.
    std::expected<std::size_t, NextError> take_all_locked(std::vector<T>& out, NextError when_empty) {
        if (!items.empty()) {
            items.take_all(out);
            return out.size();
        }
        out.clear();
        if (end) return std::unexpected(NextError::Ended);
        return std::unexpected(when_empty);
    }

    std::expected<T, NextError> take_locked(NextError when_empty) {
        if (!items.empty()) return items.pop();
        if (end) return std::unexpected(NextError::Ended);
        return std::unexpected(when_empty);
    }
};

}  // namespace detail

template <class T>
class Subscription {
public:
    using State = detail::SubscriptionState<T>;

    // on_cancel runs at most once, on the owner's thread, when the owner cancels or drops a
    // subscription that has not ended: it unregisters the route and tells TWS.
    Subscription(std::shared_ptr<State> state, std::function<void()> on_cancel)
        : state_(std::move(state)), on_cancel_(std::move(on_cancel)) {}
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
            on_cancel_ = std::move(other.on_cancel_);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    // Blocks until an item arrives or the subscription has ended.
    std::expected<T, NextError> next() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->end; });
        return state_->take_locked(NextError::Ended);
    }

    std::expected<T, NextError> next_for(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout,
                               [&] { return !state_->items.empty() || state_->end; });
        return state_->take_locked(NextError::Timeout);
    }

    // Returns at once: an item, Empty, or Ended.
    std::expected<T, NextError> try_next() {
        std::lock_guard lock(state_->mutex);
        return state_->take_locked(NextError::Empty);
    }

    // Blocks until something is queued or the subscription has ended, then replaces batch's
    // content with every queued item and returns how many; Ended once ended and drained. Passing
    // the same vector each time reuses its storage.
    std::expected<std::size_t, NextError> next_all(std::vector<T>& batch) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->end; });
        return state_->take_all_locked(batch, NextError::Ended);
    }

    // As next_all, waiting at most `timeout`: Timeout when nothing arrived in time.
    std::expected<std::size_t, NextError> next_all_for(std::vector<T>& batch,
                                                       std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->end; });
        return state_->take_all_locked(batch, NextError::Timeout);
    }

    // As next_all, without waiting: Empty when nothing is queued.
    std::expected<std::size_t, NextError> try_next_all(std::vector<T>& batch) {
        std::lock_guard lock(state_->mutex);
        return state_->take_all_locked(batch, NextError::Empty);
    }

    // Stops the subscription: queued items are dropped and TWS is told where the request has a
    // cancel message. Harmless on an ended or moved-from subscription.
    void cancel() {
        if (!state_) return;
        bool was_live;
        {
            std::lock_guard lock(state_->mutex);
            was_live = !state_->end.has_value();
        }
        state_->finish(EndReason::Cancelled);
        if (on_cancel_) {
            auto hook = std::move(on_cancel_);
            on_cancel_ = nullptr;
            if (was_live) hook();
        }
    }

    // Whether the end has been reached (items may still be queued).
    bool ended() const {
        std::lock_guard lock(state_->mutex);
        return state_->end.has_value();
    }

    std::optional<EndReason> end_reason() const {
        std::lock_guard lock(state_->mutex);
        return state_->end;
    }

    // The TWS error that ended the subscription, if that is how it ended.
    std::optional<ErrorMessage> error() const {
        std::lock_guard lock(state_->mutex);
        return state_->error;
    }

    // Success while running and after a normal end or a cancel; the TWS error (Broker kind) or
    // the connection loss (Io kind) otherwise.
    Status status() const {
        std::lock_guard lock(state_->mutex);
        if (state_->end == EndReason::Error)
            return std::unexpected(Error::broker(state_->error ? state_->error->display()
                                                               : state_->end_text));
        if (state_->end == EndReason::Disconnected)
            return std::unexpected(Error::io(state_->end_text));
        return {};
    }

    // Reads every item until the end, for requests that complete on their own (open orders,
    // symbol search, contract details). An error or a lost connection fails the whole read.
    Result<std::vector<T>> collect() {
        std::vector<T> out;
        while (auto item = next()) out.push_back(std::move(*item));
        if (auto st = status(); !st) return std::unexpected(st.error());
        return out;
    }

private:
    std::shared_ptr<State> state_;
    std::function<void()> on_cancel_;
};

}  // namespace corvane::tws
