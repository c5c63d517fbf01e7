#include "session/keep_alive.h"

#include <utility>

#include "util/diag.h"

namespace corvane::session {

KeepAlive::KeepAlive(std::shared_ptr<LinkHandle> handle, std::chrono::milliseconds interval, LostHook lost)
    : handle_(std::move(handle)), interval_(interval), lost_(std::move(lost)), thread_([this] { run(); }) {}

KeepAlive::~KeepAlive() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void KeepAlive::check_now(std::uint64_t generation, std::string cause) {
    {
        std::lock_guard lock(mutex_);
        refusal_ = Refusal{generation, std::move(cause)};
    }
    wake_.notify_all();
}

void KeepAlive::run() {
    std::unique_lock lock(mutex_);
    auto next = std::chrono::steady_clock::now() + interval_;
    while (!stopping_) {
        const auto woken = [&] { return stopping_ || refusal_.has_value(); };
        if (interval_.count() > 0) wake_.wait_until(lock, next, woken);
        else wake_.wait(lock, woken);
        if (stopping_) return;
        std::optional<Refusal> refusal = std::exchange(refusal_, std::nullopt);
        lock.unlock();
        check(refusal ? &*refusal : nullptr);
        lock.lock();
        next = std::chrono::steady_clock::now() + interval_;
    }
}

// Runs without the lock: the request may take as long as the site does.
void KeepAlive::check(const Refusal* refusal) {
    const auto current = handle_->current();
    if (!current) return;  // the link is down already: the layer is on it
    if (refusal && refusal->generation != current->generation) return;  // an older session's
    const Status alive = current->inner->keep_alive();
    if (alive) return;
    if (session_refused(alive.error())) {
        lost_(current->generation, refusal && !refusal->cause.empty() ? refusal->cause : alive.error().display());
        return;
    }
    // A REST API that no longer answers is a lost link, as a silent push channel is.
    if (alive.error().kind() == ErrorKind::NotConnected) {
        lost_(current->generation, alive.error().message());
        return;
    }
    util::diag("[link] keep-alive request failed: {}", alive.error());
}

}  // namespace corvane::session
