#include "lanes.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "clock.h"

namespace corvane::tui {

std::optional<std::uint64_t> PendingBoard::add(std::string label, std::int64_t started_ms, bool order,
                                               std::size_t order_cap) {
    std::lock_guard lock(mutex_);
    if (order && static_cast<std::size_t>(std::ranges::count_if(entries_, [](const Entry& e) {
                     return e.order;
                 })) >= order_cap)
        return std::nullopt;
    const std::uint64_t id = next_++;
    entries_.push_back({id, {std::move(label), started_ms}, order});
    return id;
}

void PendingBoard::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

std::vector<PendingRequest> PendingBoard::list() const {
    std::lock_guard lock(mutex_);
    std::vector<PendingRequest> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.request);
    return out;
}

RequestLanes::RequestLanes(std::shared_ptr<BrokerHandle> handle, MessageLog& log)
    : handle_(std::move(handle)), log_(log) {}

std::size_t PendingBoard::orders_pending() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(entries_, [](const Entry& e) { return e.order; }));
}

std::optional<std::string> RequestLanes::order(std::string label, Job job) {
    const auto id = board_->add(std::move(label), now().steady_ms, true, kMaxOrdersInFlight);
    if (!id) return "too many order requests are still pending";
    // The thread owns what it touches: the handle and the board are shared, the log outlives it.
    auto run = [board = board_, handle = handle_, &log = log_, job = std::move(job), id = *id] {
        job(*handle, log);
        board->remove(id);
    };
    try {
        std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
        board_->remove(*id);
        return fmt::format("no thread could be started for it ({})", e.what());
    }
    return std::nullopt;
}

void RequestLanes::lookup(std::string label, Job job) {
    const auto id = board_->add(std::move(label), now().steady_ms, false, 0);
    lookups_.post([board = board_, handle = handle_, &log = log_, job = std::move(job), id = *id] {
        job(*handle, log);
        board->remove(id);
    });
}

std::vector<std::string> pending_lines(const std::vector<PendingRequest>& pending, std::int64_t now_steady_ms) {
    std::vector<std::string> out;
    out.reserve(pending.size());
    for (const PendingRequest& p : pending)
        out.push_back(fmt::format("{}\u2026 {}", p.label, age_text(now_steady_ms - p.started_ms)));
    return out;
}

}  // namespace corvane::tui
