#pragma once
// The layer's keep-alive thread: a cheap authenticated request on the current session every
// interval, and at once when a request of the trader was refused, so that an expired web
// session is noticed (and an idle one kept from expiring) without the event thread ever
// waiting on a request.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "session/link_handle.h"

namespace corvane::session {

class KeepAlive {
public:
    // `lost(generation, cause)`: the session of that generation no longer accepts requests.
    using LostHook = std::function<void(std::uint64_t generation, std::string cause)>;

    // interval 0: only checks after a refusal.
    KeepAlive(std::shared_ptr<LinkHandle> handle, std::chrono::milliseconds interval, LostHook lost);
    ~KeepAlive();
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

    // A request of session `generation` was refused (`cause`: the refusal) or went unanswered
    // (`cause` empty): check that session now.
    void check_now(std::uint64_t generation, std::string cause);

private:
    struct Refusal {
        std::uint64_t generation;
        std::string cause;
    };
    void run();
    void check(const Refusal* refusal);

    std::shared_ptr<LinkHandle> handle_;
    const std::chrono::milliseconds interval_;
    const LostHook lost_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::optional<Refusal> refusal_;
    std::thread thread_;
};

}  // namespace corvane::session
