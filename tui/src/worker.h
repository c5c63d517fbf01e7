#pragma once
// One thread that runs the broker requests in the order they were asked for, so that a slow
// request never holds up the drawing thread.

#include <functional>
#include <utility>

#include "util/channel.h"
#include "util/thread_handle.h"

namespace corvane::tui {

class Worker {
public:
    Worker();
    // The thread is left to finish its current request on its own; the program ends soon after.
    ~Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(std::function<void()> job);

private:
    explicit Worker(std::pair<Sender<std::function<void()>>, Receiver<std::function<void()>>> channel);

    Sender<std::function<void()>> jobs_;
    ThreadHandle thread_;
};

}  // namespace corvane::tui
