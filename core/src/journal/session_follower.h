#pragma once
// The journal following an open session: an order this program placed that ends while the
// session watches it (filled, cancelled, rejected) is recorded final then, from the session's
// order lists and fills, so that the next connect's reconciliation has nothing to tell of it.
// An entry whose answer was lost is settled as soon as a list shows its order, and told.
// Owned by the thread that forwards the session's events.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "events.h"
#include "journal/recorder.h"
#include "journal/records.h"

namespace corvane::journal {

class SessionFollower {
public:
    SessionFollower(std::shared_ptr<Recorder> recorder, std::string broker);
    // The session's events on their way to the front end.
    void on_events(const std::vector<BrokerEvent>& events, std::int64_t now_ms);

private:
    // Reads the open entries again when this process wrote to the journal since the last read.
    void refresh(std::int64_t now_ms);
    void on_orders(const std::vector<Order>& orders, std::int64_t now_ms);

    std::shared_ptr<Recorder> recorder_;
    std::string broker_;
    std::uint64_t seen_writes_ = 0;
    bool read_ = false;
    std::vector<Entry> open_;  // entries of `broker_` that place an order, not final
    bool ours(const Fill& fill) const;  // a fill of an order of `open_`

    std::unordered_set<std::string> refs_, ids_;  // of `open_`: client references, order ids
    std::vector<Fill> fills_;                     // the session's fills of them, each execution once
};

}  // namespace corvane::journal
