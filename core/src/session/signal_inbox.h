#pragma once
// What reaches the layer's thread from elsewhere: link signals from the back ends' threads and
// the keep-alive, each tagged with the session generation it concerns, and the request to stop.
// Shared, so that a back-end thread that outlives the layer reports into nothing harmful.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "link_signal.h"

namespace corvane::session {

class SignalInbox {
public:
    struct Item {
        std::uint64_t generation;
        LinkSignal signal;
    };

    void post(std::uint64_t generation, LinkSignal signal) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back({generation, std::move(signal)});
        }
        wake_.notify_all();
    }

    std::vector<Item> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(items_, {});
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }

    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Waits `delay` unless stopped first; true when stopped.
    bool sleep(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, delay, [&] { return stopping_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Item> items_;
    bool stopping_ = false;
};

}  // namespace corvane::session
