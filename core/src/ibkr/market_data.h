#pragma once
// IBKR market data for the symbols a front end watches: IbkrHandle::watch_quotes hands the set to
// a QuoteWatch, and the market-data thread keeps one TWS market data line per watched symbol
// (the stock contract resolved first, so that the request names its contract id), cancels the
// lines of symbols that left, renews every line after an account switch, and sends what the
// lines deliver as events.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "tws/records.h"

namespace corvane::ibkr {

class IbkrHandle;

struct MarketDataSettings {
    tws::MarketDataType type = tws::MarketDataType::DelayedFrozen;
    std::uint32_t max_lines = 100;               // lines open at once; symbols beyond get none
    std::chrono::milliseconds idle_sleep{50};    // between two looks at the lines
};

// The symbols to stream, from the handle to the market-data thread.
class QuoteWatch {
public:
    struct Change {
        std::vector<std::string> symbols;  // in watch order, each once
        bool renew = false;                // cancel and request every line again
    };

    // The whole set to stream from now on.
    void set(const std::vector<std::string>& symbols);
    // The account changed: every line is cancelled and requested again.
    void renew();
    // The change since the last call, waiting up to `wait` for one; nothing when none came.
    std::optional<Change> next_change(std::chrono::milliseconds wait);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> symbols_;
    bool pending_ = false;
    bool renew_ = false;
};

// The market-data thread's loop, on the calling thread: returns when the shutdown flag is set,
// the receiver is gone (a look every idle_sleep), the handle has lost its client, or a send
// fails.
void stream_market_data(QuoteWatch& watch, const IbkrHandle& handle, Sender<BrokerEvent>& sender,
                        const std::atomic<bool>& shutdown, const MarketDataSettings& settings);

}  // namespace corvane::ibkr
