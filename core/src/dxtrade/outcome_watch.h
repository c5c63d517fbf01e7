#pragma once
// What the push channel tells about order requests whose answer did not say. The handle
// registers each order request before it goes out and reports afterwards whether its outcome is
// known; the stream thread shows it every ORDERS list. A list that settles a request whose
// outcome is unknown gets an "[order]" line, so the trader learns what became of it; a list
// that comes while the request is still out (the site may push before it answers) is kept
// until the request ends. Shared by the two threads; the lock is held only while the watched
// requests are searched, never while a line is written.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/chain_watch.h"
#include "types.h"

namespace corvane::dxtrade {

class OutcomeWatch {
public:
    using Ticket = std::uint64_t;

    // Before an order (or close) goes out: the site lists it with this request id as its
    // clientOrderId.
    Ticket watch_order(std::string request_id);
    // Before a cancel goes out: settled once the account's list shows the order final, or no
    // longer lists it.
    Ticket watch_cancel(std::string account_id, std::string order_chain_id);
    // After the request: a known outcome is forgotten; an unknown one stays until a list settles
    // it, at once when one already has.
    void finish(Ticket ticket, bool outcome_unknown);
    // The chains a replace waits on, shown every list observe() is given.
    ChainWatch& chains() { return chains_; }
    // One account's order list as pushed.
    void observe(std::string_view account_id, const std::vector<Order>& orders);
    // Requests watched: out now, or with an unknown outcome not yet settled.
    std::size_t size() const;

private:
    struct Watched {
        Ticket ticket = 0;
        std::string id;  // the request id, or the order chain id of a cancel
        std::optional<std::string> cancel_account;
        bool unknown = false;                    // the request ended without a known outcome
        std::optional<std::string> settled_line;  // what a list told while the request was out
    };
    // The oldest is dropped beyond this many: requests the site never lists must not pile up.
    static constexpr std::size_t kMaxWatched = 64;

    static std::optional<std::string> settled_by(const Watched& watched, std::string_view account_id,
                                                 const std::vector<Order>& orders);
    Ticket add(std::string id, std::optional<std::string> cancel_account);

    ChainWatch chains_;
    mutable std::mutex mutex_;
    std::atomic<bool> any_{false};  // lets every list pass without the lock while nothing is watched
    std::vector<Watched> watched_;
    Ticket next_ticket_ = 1;
};

}  // namespace corvane::dxtrade
