#pragma once
// The broker's P&L of each IBKR position: one REQ_PNL_SINGLE per position of the current
// account, asked when the position appears and cancelled when it goes (or the account
// changes), its daily, unrealized and realized figures written into the Positions events.
// At most max_lines positions are followed, the first ones of the list: each line is a request
// through TWS's 50-a-second pacer, a subscription held and an update a second, so an account of
// 100k positions would take half an hour of the pacer and its memory and traffic would grow all
// that time. The positions beyond show the P&L of their quotes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tws/client.h"
#include "types.h"

namespace corvane::ibkr {

inline constexpr std::size_t kMaxPositionPnlLines = 100;

class PositionPnl {
public:
    explicit PositionPnl(std::size_t max_lines = kMaxPositionPnlLines) : max_lines_(max_lines) {}

    // Asks for the positions of `account` not yet followed and cancels those no longer held.
    void follow(tws::Client& client, const std::string& account, const std::vector<Position>& positions);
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
    std::size_t max_lines_;
    std::string account_;
    std::unordered_map<std::int64_t, Line> lines_;  // by contract id
    bool refused_ = false;  // a request failed: no more are made
};

}  // namespace corvane::ibkr
