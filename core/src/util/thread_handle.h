#pragma once
// A worker thread that may be joined, or dropped without joining (it then runs on detached).

#include <thread>
#include <utility>

namespace corvane {

class ThreadHandle {
public:
    ThreadHandle() = default;
    explicit ThreadHandle(std::thread thread) : thread_(std::move(thread)) {}
    ThreadHandle(ThreadHandle&&) noexcept = default;
    ThreadHandle& operator=(ThreadHandle&& other) noexcept {
        if (this != &other) {
            drop();
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~ThreadHandle() { drop(); }

    bool joinable() const { return thread_.joinable(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    void drop() {
        if (thread_.joinable()) thread_.detach();
    }
    std::thread thread_;
};

}  // namespace corvane
