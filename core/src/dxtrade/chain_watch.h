#pragma once
// What the push channel tells of one order chain while a replace waits on its cancel: the
// chain listed with a final status (CANCELED, or filled), or no longer listed. The replace
// registers the chain before its cancel goes out and waits, bounded, for the end; the stream
// thread shows it each ORDERS list. The lock is held only while the watched chains are
// searched or waited on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace corvane::dxtrade {

// An order's filled quantity as listed, unsigned (DXtrade signs a sell's): the order's own, else
// its first leg's; nothing when it is not told.
std::optional<double> listed_filled(const Order& order);

class ChainWatch {
public:
    using Ticket = std::uint64_t;

    enum class End {
        Cancelled,  // listed as CANCELED / CANCELLED
        Filled,     // listed as filled (FILLED, COMPLETED) or with a final status other than a cancel
        Gone,       // no longer among the account's orders, how it ended unknown
        Timeout,    // nothing told within the bound
    };
    struct Outcome {
        End end = End::Timeout;
        std::string status;  // the final status as listed, when one was
        // The most the chain was listed as filled while watched (unsigned): what a cancel
        // could not take back.
        std::optional<double> filled;
    };

    Ticket watch(std::string account_id, std::string order_chain_id);
    // The end of the chain, or Timeout after `timeout`; the ticket is forgotten either way.
    Outcome wait(Ticket ticket, std::chrono::milliseconds timeout);
    void forget(Ticket ticket);
    // One account's order list as pushed.
    void observe(std::string_view account_id, const std::vector<Order>& orders);

private:
    struct Watched {
        Ticket ticket = 0;
        std::string account_id;
        std::string chain_id;
        std::optional<Outcome> outcome;
        std::optional<double> filled;  // the most listed as filled so far
    };
    static constexpr std::size_t kMaxWatched = 64;

    std::mutex mutex_;
    std::condition_variable told_;
    std::vector<Watched> watched_;
    Ticket next_ticket_ = 1;
};

}  // namespace corvane::dxtrade
