#pragma once
// The broker's P&L of IBKR positions: one REQ_PNL_SINGLE per position of the current account,
// asked when the position appears and cancelled when it goes (or the account changes), its
// daily, unrealized and realized figures written into the Positions events. A big account gets
// lines for its first positions only, and they are asked a few at a time: each request waits for
// its turn in TWS's 50 messages a second, and the positions loop that asks must keep going.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tws/client.h"
#include "types.h"

namespace corvane::ibkr {

struct PnlLineLimits {
    std::size_t lines = 100;       // positions beyond these show the quote-based P&L
    std::size_t per_follow = 5;    // new requests per call of follow()
};

class PositionPnl {
public:
    explicit PositionPnl(PnlLineLimits limits = {}) : limits_(limits) {}

    // Cancels the lines of positions no longer held, then asks for up to `per_follow` positions
    // of `account` not yet followed; pending() says whether more are left to ask.
    void follow(tws::Client& client, const std::string& account, const std::vector<Position>& positions);
    bool pending() const { return pending_; }
    // Takes what arrived; true when a figure changed.
    bool poll();
    // The figures known so far, into the positions they belong to.
    void fill_in(std::vector<Position>& positions) const;
    std::size_t followed() const { return lines_.size(); }

private:
    struct Line {
        tws::Subscription<tws::PnlSingle> sub;
        tws::PnlSingle last;
    };
    PnlLineLimits limits_;
    std::string account_;
    std::unordered_map<std::int64_t, Line> lines_;  // by contract id
    bool refused_ = false;  // a request failed: no more are made
    bool pending_ = false;
};

}  // namespace corvane::ibkr
