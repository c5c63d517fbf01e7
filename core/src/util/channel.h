#pragma once
// Unbounded multi-producer single-consumer channel. Senders are counted so the receiver can
// tell "disconnected" (every sender gone, queue drained) from "timed out". A producer with many
// values at once (one push frame's events) sends them with one lock and at most one wake-up;
// the receiver may take them one at a time or everything queued at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane {

enum class RecvError { Empty, Timeout, Disconnected };

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    // Values from `head` on are queued; taken ones before it are dropped once they are half
    // of the vector, so single takes stay amortised O(1) and a batch take can swap the vector.
    std::vector<T> queue;
    std::size_t head = 0;
    std::size_t senders = 0;
    bool receiver_alive = true;

    bool empty() const { return head == queue.size(); }

    // Spare storage (a queue just emptied, a sender's batch just handed over) is kept for the
    // next values only up to this many: the storage of one burst, a whole large account's rows,
    // would otherwise go round between sender and receiver for the rest of the process.
    static constexpr std::size_t kSpareLimit = 4096;
    static void drop_if_large(std::vector<T>& spare) {
        if (spare.capacity() > kSpareLimit) std::vector<T>().swap(spare);
    }

    // Appends under the lock; true when the queue was empty, the only case in which the
    // single consumer can be waiting (it waits only after seeing an empty queue).
    bool append_locked(std::vector<T>& values) {
        const bool was_empty = empty();
        if (was_empty) {
            queue.clear();
            head = 0;
            if (queue.capacity() <= values.capacity()) {
                queue.swap(values);
                drop_if_large(values);
                return true;
            }
        }
        queue.insert(queue.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
        values.clear();
        drop_if_large(values);
        return was_empty;
    }

    T pop_locked() {
        T value = std::move(queue[head++]);
        if (empty()) {
            queue.clear();
            head = 0;
            drop_if_large(queue);
        } else if (head * 2 >= queue.size()) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        return value;
    }

    // Appends every queued value to `out`.
    std::size_t take_all_locked(std::vector<T>& out) {
        const std::size_t n = queue.size() - head;
        if (head == 0 && out.empty()) {
            out.swap(queue);
        } else {
            out.insert(out.end(), std::make_move_iterator(queue.begin() + static_cast<std::ptrdiff_t>(head)),
                       std::make_move_iterator(queue.end()));
        }
        queue.clear();
        head = 0;
        drop_if_large(queue);  // the receiver's storage handed back, or what the queue grew to
        return n;
    }
};
}  // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone; the value is dropped.
    bool send(T value) {
        bool wake;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            wake = state_->empty();
            state_->queue.push_back(std::move(value));
        }
        if (wake) state_->ready.notify_one();
        return true;
    }

    // Whether the receiver still exists: a producer with nothing to send asks this now and then,
    // so that it ends (and lets go of what it holds) when nobody listens any more.
    bool receiver_alive() const {
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

    // Sends every value of `values` in order, as one batch; `values` is left empty (its storage
    // may be exchanged for the queue's spare one). False when the receiver is gone.
    bool send_all(std::vector<T>& values) {
        if (values.empty()) return true;
        bool wake;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) {
                values.clear();
                return false;
            }
            wake = state_->append_locked(values);
        }
        if (wake) state_->ready.notify_one();
        return true;
    }

private:
    void release() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Non-blocking: Empty when nothing is queued but senders remain.
    std::expected<T, RecvError> try_recv() {
        std::lock_guard lock(state_->mutex);
        return take_locked(RecvError::Empty);
    }

    // Blocks until a value arrives or every sender is gone.
    std::expected<T, RecvError> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->empty() || state_->senders == 0; });
        return take_locked(RecvError::Disconnected);
    }

    std::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_until(lock, deadline,
                                 [&] { return !state_->empty() || state_->senders == 0; });
        return take_locked(RecvError::Timeout);
    }

    std::expected<T, RecvError> recv_timeout(std::chrono::steady_clock::duration timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    // The batch forms: append everything queued to `out` and give how many values that was,
    // or the error the single form would give when nothing is queued.
    std::expected<std::size_t, RecvError> try_recv_all(std::vector<T>& out) {
        std::lock_guard lock(state_->mutex);
        return take_all_locked(out, RecvError::Empty);
    }

    std::expected<std::size_t, RecvError> recv_all(std::vector<T>& out) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->empty() || state_->senders == 0; });
        return take_all_locked(out, RecvError::Disconnected);
    }

    std::expected<std::size_t, RecvError> recv_all_until(std::vector<T>& out,
                                                         std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_until(lock, deadline, [&] { return !state_->empty() || state_->senders == 0; });
        return take_all_locked(out, RecvError::Timeout);
    }

private:
    std::expected<T, RecvError> take_locked(RecvError when_empty) {
        if (!state_->empty()) return state_->pop_locked();
        if (state_->senders == 0) return std::unexpected(RecvError::Disconnected);
        return std::unexpected(when_empty);
    }

    std::expected<std::size_t, RecvError> take_all_locked(std::vector<T>& out, RecvError when_empty) {
        if (!state_->empty()) return state_->take_all_locked(out);
        if (state_->senders == 0) return std::unexpected(RecvError::Disconnected);
        return std::unexpected(when_empty);
    }

    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
        state_->head = 0;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace corvane
