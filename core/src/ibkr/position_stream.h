#pragma once
// IBKR positions as TWS streams them: one REQ_POSITIONS subscription whose first rows, up to
// POSITION_END, are the whole book, and every POSITION message after that one change, applied
// as it comes. A slow full refresh (the subscription cancelled and asked for again) checks the
// book against TWS's.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "broker.h"
#include "ibkr/position_pnl.h"
#include "tws/records.h"

namespace corvane::ibkr {

class IbkrHandle;

// Every account's positions, in the order first seen, keyed by contract id.
class PositionBook {
public:
    // One POSITION row: sets that contract's row of the account, or removes it at 0. True when
    // the account's list changed.
    bool apply(const tws::PositionRow& row);
    // The account's rows in place (empty when it holds none); valid until the next apply().
    const std::vector<Position>& rows(std::string_view account) const;

private:
    struct Held {
        std::vector<Position> rows;
        std::unordered_map<std::int64_t, std::size_t> index;  // contract id -> row
    };
    std::unordered_map<std::string, Held> accounts_;
};

struct PositionStreamTiming {
    std::chrono::milliseconds refresh{300'000};  // a full snapshot again, as a check
    std::chrono::milliseconds check{250};        // the longest wait before the loop looks again
    PnlLineLimits pnl_lines;
};

// The positions loop, on the calling thread: after each complete book and after every change
// of the handle's current account (or a switch to another account) sends that account's whole
// list as one Positions event. Returns when the shutdown flag is set, the receiver is gone (a
// look at least every `check`), the handle has lost its client or the subscription ended (said
// in an "[ibkr]" line).
void stream_positions(IbkrHandle& handle, Sender<BrokerEvent>& sender,
                      const std::atomic<bool>& shutdown, const PositionStreamTiming& timing);

}  // namespace corvane::ibkr
