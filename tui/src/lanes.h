#pragma once
// Request lanes: every broker request runs off the drawing thread, and an order-changing one
// (place, cancel, close, account switch) never waits behind a lookup or behind another one
// that hangs: each gets a thread of its own. Lookups (search, instrument details, history,
// quote subscriptions) share one thread, in the order asked. Every request is listed while it
// is pending, with the time it has taken, so a stuck one is seen.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "message_log.h"
#include "worker.h"

namespace corvane::tui {

struct PendingRequest {
    std::string label;  // "placing LIMIT BUY 10 AAPL @ 191.45 DAY"
    std::int64_t started_ms = 0;  // steady clock
};

// The requests under way, safe from any thread.
class PendingBoard {
public:
    // Lists a request; an order-changing one only while fewer than `order_cap` are listed.
    std::optional<std::uint64_t> add(std::string label, std::int64_t started_ms, bool order,
                                     std::size_t order_cap);
    void remove(std::uint64_t id);
    std::vector<PendingRequest> list() const;  // oldest first
    std::size_t orders_pending() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t next_ = 1;
    struct Entry {
        std::uint64_t id;
        PendingRequest request;
        bool order;
    };
    std::vector<Entry> entries_;
};

using Job = std::function<void(BrokerHandle&, MessageLog&)>;

class RequestLanes {
public:
    // At most this many order-changing requests may be pending at once; beyond that the trader
    // is told to wait (a back end that answers none of them should not gather threads).
    static constexpr std::size_t kMaxOrdersInFlight = 16;

    RequestLanes(std::shared_ptr<BrokerHandle> handle, MessageLog& log);

    // Runs `job` on a thread of its own; nothing runs when too many are pending or no thread
    // can be started, and the reason is returned ("too many order requests are still pending").
    std::optional<std::string> order(std::string label, Job job);
    // Runs `job` on the lookup thread after those asked before it.
    void lookup(std::string label, Job job);

    std::vector<PendingRequest> pending() const { return board_->list(); }
    std::size_t pending_count() const { return board_->list().size(); }
    std::size_t orders_pending() const { return board_->orders_pending(); }

private:
    std::shared_ptr<BrokerHandle> handle_;
    MessageLog& log_;
    std::shared_ptr<PendingBoard> board_ = std::make_shared<PendingBoard>();
    Worker lookups_;
};

// "placing LIMIT BUY 10 AAPL… 4 s" for each pending request.
std::vector<std::string> pending_lines(const std::vector<PendingRequest>& pending, std::int64_t now_steady_ms);

}  // namespace corvane::tui
