#pragma once
// What the push channel tells about order requests whose answer did not say. The handle
// registers each order request before it goes out and reports afterwards whether its outcome is
// known; the stream thread shows it every ORDERS and POSITIONS list. A list that settles a
// request whose outcome is unknown gets an "[order]" line, so the trader learns what became of
// it; a list that comes while the request is still out (the site may push before it answers) is
// kept until the request ends. The sources, in the order they are believed: the order itself in
// any ORDERS list (working, final, or the day's history when asked for), else the position of
// its instrument moving its way since it went out (a filled order leaves the working list). An
// unknown outcome nothing settles within the settle time gets a "still unknown" line and is
// given up. An order the site accepted but never lists (it filled at once, and the site pushes
// no final update) is told as a fill once its position has moved its whole quantity its way.
// Shared by the two threads; the lock is held only while the watched requests are searched,
// never while a line is written.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dxtrade/chain_watch.h"
#include "dxtrade/working_orders.h"
#include "state.h"
#include "types.h"

namespace corvane::dxtrade {

class OutcomeWatch {
public:
    using Ticket = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    // What an order does to its account's position, for the position to settle it.
    struct OrderTerms {
        std::string account_id;
        std::string symbol;
        std::optional<std::string> instrument_id;
        bool buy = true;
        double quantity = 0;  // unsigned
    };

    explicit OutcomeWatch(std::chrono::milliseconds settle_within = std::chrono::seconds(10))
        : settle_within_(settle_within) {}

    // The session's first snapshot: the positions the watch compares with, the working orders.
    void seed(const AppState& snapshot);
    // Before an order (or close) goes out: the site lists it with this request id as its
    // clientOrderId. With terms, the position it moves can settle it too.
    Ticket watch_order(std::string request_id, std::optional<OrderTerms> terms = std::nullopt);
    // Before a cancel goes out: settled once the account's list shows the order final, or no
    // longer lists it.
    Ticket watch_cancel(std::string account_id, std::string order_chain_id);
    // After the request: a known outcome is forgotten; an unknown one stays until a list settles
    // it, at once when one already has, or the settle time passes. An order accepted as
    // `order_id` that no list has shown stays for the settle time, for its position to tell
    // its fill.
    void finish(Ticket ticket, bool outcome_unknown, std::optional<std::string> order_id = std::nullopt);
    // The chains a replace waits on, shown every list observe() is given.
    ChainWatch& chains() { return chains_; }
    // The working orders each list showed, for a cancel-all.
    const WorkingOrders& working() const { return working_; }
    // One account's order list as pushed.
    void observe(std::string_view account_id, const std::vector<Order>& orders);
    // One account's position list as pushed.
    void observe_positions(std::string_view account_id, const std::vector<Position>& positions);
    // Gives up the unknown outcomes unsettled for the settle time, each with a line.
    void expire(Clock::time_point now);
    // The session's stream has ended: nothing more can settle them; each unknown outcome gets
    // its line now.
    void end();
    // Requests watched: out now, with an unknown outcome not yet settled, or accepted and not
    // yet listed.
    std::size_t size() const;
    // The fills told by positions since the last call, for the stream to pass on.
    std::vector<Fill> take_fills();

private:
    // Net quantity and cost per instrument ("id:<instrument id>", else "sym:<symbol>") of one
    // account; the cost is unknown when a position of it named none.
    struct Held {
        double quantity = 0;
        std::optional<double> cost = 0.0;
    };
    using Holdings = std::unordered_map<std::string, Held>;

    struct Watched {
        Ticket ticket = 0;
        std::string id;  // the request id, or the order chain id of a cancel
        std::optional<std::string> cancel_account;
        std::optional<OrderTerms> terms;
        std::optional<double> held_before;  // the position when the order went out, when known
        std::optional<double> cost_before;  // and its cost, when known
        bool listed = false;                // an order list has shown it: the lists tell its fills
        std::optional<std::string> order_id;  // accepted as this order, not listed yet
        Clock::time_point accepted_since{};
        std::optional<Fill> filled_at_once;  // told by the position while the request was out
        bool unknown = false;                    // the request ended without a known outcome
        Clock::time_point unknown_since{};
        std::optional<std::string> settled_line;  // what a list told while the request was out
    };
    // The oldest is dropped beyond this many: requests the site never lists must not pile up.
    static constexpr std::size_t kMaxWatched = 64;

    static std::optional<std::string> settled_by(const Watched& watched, std::string_view account_id,
                                                 const std::vector<Order>& orders);
    static std::optional<std::string> settled_by_position(const Watched& watched, const Holdings& holdings);
    static Holdings holdings_of(const std::vector<Position>& positions);
    static std::optional<double> held(const Holdings& holdings, const OrderTerms& terms);
    static std::optional<double> held_cost(const Holdings& holdings, const OrderTerms& terms);
    // The whole order filled, when its position moved its quantity its way since it went out.
    static std::optional<Fill> fill_by_position(const Watched& watched, std::string_view account_id,
                                                const Holdings& holdings);
    // Drops the accepted orders `due` picks, without a line: nothing about them was unknown.
    void forget_accepted(std::function<bool(const Watched&)> due);
    // Marks the watched orders `orders` shows, and drops the accepted ones among them.
    void mark_listed(const std::vector<Order>& orders);
    // Told by positions: the accepted orders' fills, and the fills of requests still out.
    void fill_by_positions(std::string_view account_id, const Holdings& holdings);
    Ticket add(Watched watched);
    // Settles what `line_of` tells about; the caller holds the lock. Lines go to `lines`.
    template <class LineOf>
    void settle(LineOf line_of, std::vector<std::string>& lines);
    // Drops the unknown outcomes `due` picks, each with the line `reason` ends.
    template <class Due>
    void give_up(Due due, std::string_view reason);

    ChainWatch chains_;
    WorkingOrders working_;
    const std::chrono::milliseconds settle_within_;
    mutable std::mutex mutex_;
    std::atomic<bool> any_{false};  // lets every list pass without the lock while nothing is watched
    std::vector<Watched> watched_;
    std::unordered_map<std::string, Holdings> holdings_;  // by account id
    std::unordered_map<std::string, std::string> instrument_ids_;  // by symbol, from the snapshot
    std::vector<Fill> fills_;  // told, not yet taken
    std::atomic<bool> has_fills_{false};
    Ticket next_ticket_ = 1;
    bool ended_ = false;  // the stream has ended: an outcome found unknown now stays so
};

}  // namespace corvane::dxtrade
