#pragma once
// A stream of items that the connection's reader thread routes to one request (or to every
// listener of the unsolicited order messages). The reader pushes; the owner of the
// Subscription pulls, blocking, with a timeout or without waiting. A subscription ends when its
// request completes, TWS reports an error for it, it is cancelled, or the connection closes;
// items queued before the end are still delivered, then every read returns Ended.
//
// A Subscription is owned by one thread at a time; it may move between threads. Dropping it
// cancels it.

#include <atomic>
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

// What a PushBatch needs of a subscription, apart from the item type.
struct Wakeable : std::enable_shared_from_this<Wakeable> {
    virtual ~Wakeable() = default;
    // Moves the items held by the batch into the queue under one lock and wakes the reader.
    virtual void hand_over() = 0;

    std::mutex mutex;
    std::condition_variable ready;
    bool in_batch = false;  // the pushing thread's: registered with its running PushBatch
};

// While one is alive on a thread, pushes made on that thread are held, and each subscription
// gets its items under one lock and one wake-up when the batch ends (in parts when it runs
// long, and before an end made on that thread): the reader thread routes a whole socket read
// of messages without taking a queue's lock per message. Pushes to one subscription come from
// one thread. One batch per thread at a time.
class PushBatch {
public:
    PushBatch() { current() = this; }
    ~PushBatch() {
        current() = nullptr;
        for (auto& target : targets_) {
            target->in_batch = false;
            target->hand_over();
        }
    }
    PushBatch(const PushBatch&) = delete;
    PushBatch& operator=(const PushBatch&) = delete;

    // The batch running on this thread, if any.
    static PushBatch* running() { return current(); }
    // Remembers that target holds items of this batch.
    void hold(Wakeable& target) {
        if (target.in_batch) return;
        target.in_batch = true;
        targets_.push_back(target.shared_from_this());
    }
    // Only on the batch's own thread, the one that pushes to target.
    bool holds(const Wakeable& target) const { return target.in_batch; }

private:
    static PushBatch*& current() {
        thread_local PushBatch* batch = nullptr;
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
    template <class... Args>
    void emplace(Args&&... args) {
        items_.emplace_back(std::forward<Args>(args)...);
    }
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
    // Appends every item of more, leaving it empty; into an empty queue by swapping buffers.
    void append(std::vector<T>& more) {
        if (empty()) {
            clear();
            std::swap(items_, more);
            return;
        }
        items_.insert(items_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        more.clear();
    }

private:
    std::vector<T> items_;
    std::size_t head_ = 0;
};

template <class T>
struct SubscriptionState : Wakeable {
    ItemQueue<T> items;
    std::optional<EndReason> end;
    std::atomic<bool> ended{false};  // `end` is set: read by pushes without the lock
    std::optional<ErrorMessage> error;
    std::string end_text;
    std::vector<T> held;  // pushed during the PushBatch of the pushing thread, which alone touches it
    std::vector<T> spent;       // under mutex: a consumer's finished batch, for the pushing thread
    std::vector<T> spent_here;  // the pushing thread's, while it destroys what it took from spent
    static constexpr std::size_t kHeldLimit = 128;

    // Queues an item made from args; false once the subscription has ended (the item is
    // dropped). Under a PushBatch the item is held until the batch hands it over.
    template <class... Args>
    bool push(Args&&... args) {
        if (ended.load(std::memory_order_acquire)) return false;
        if (PushBatch* batch = PushBatch::running()) {
            held.emplace_back(std::forward<Args>(args)...);
            batch->hold(*this);
            // A long batch is handed over in parts: the reader gets to work sooner, and the
            // buffers stay small enough to be reused rather than grown into fresh pages.
            if (held.size() >= kHeldLimit) hand_over();
            return true;
        }
        bool wake;
        {
            std::lock_guard lock(mutex);
            if (end) return false;
            wake = items.empty();
            items.emplace(std::forward<Args>(args)...);
        }
        if (wake) ready.notify_one();
        return true;
    }

    // The reader waits only after finding the queue empty, so only a hand-over that fills an
    // empty queue needs to wake it.
    void hand_over() override {
        if (held.empty()) return;
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            if (!end) {
                wake = items.empty();
                items.append(held);
            }
            std::swap(spent, spent_here);
        }
        held.clear();  // what an ended subscription drops, destroyed outside the lock
        spent_here.clear();
        if (wake) ready.notify_one();
    }

    // Called by the consumer with its finished batch: when the pushing thread has taken the last
    // one, it takes this one to destroy, so that the records' memory is freed by the thread that
    // allocates it (freeing on another thread is the slow case of the allocator); otherwise the
    // caller destroys them itself, outside the lock.
    void give_back(std::vector<T>& finished) {
        if (finished.empty()) return;
        {
            std::lock_guard lock(mutex);
            if (spent.empty()) std::swap(spent, finished);
        }
        finished.clear();
    }

    // First end wins; later calls change nothing. Items this thread's batch holds go first.
    void finish(EndReason reason, std::optional<ErrorMessage> err = std::nullopt,
                std::string text = {}) {
        if (PushBatch* batch = PushBatch::running(); batch && batch->holds(*this)) hand_over();
        {
            std::lock_guard lock(mutex);
            if (end) return;
            end = reason;
            ended.store(true, std::memory_order_release);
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
        state_->give_back(batch);  // never destroyed under the lock the reader pushes with
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->end; });
        return state_->take_all_locked(batch, NextError::Ended);
    }

    // As next_all, waiting at most `timeout`: Timeout when nothing arrived in time.
    std::expected<std::size_t, NextError> next_all_for(std::vector<T>& batch,
                                                       std::chrono::steady_clock::duration timeout) {
        state_->give_back(batch);
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->end; });
        return state_->take_all_locked(batch, NextError::Timeout);
    }

    // As next_all, without waiting: Empty when nothing is queued.
    std::expected<std::size_t, NextError> try_next_all(std::vector<T>& batch) {
        state_->give_back(batch);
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
