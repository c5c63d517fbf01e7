#pragma once
// `watch`'s output: each broker event as one line of text for a person, or one JSON object per
// line (JSON Lines) for a script. Quotes only of the watched symbols; events that say nothing
// to a reader (ticks, the instrument catalogue) give no line. Text from the broker has its
// control characters escaped; JSON escapes them anyway.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "events.h"
#include "types.h"

namespace corvane::cli {

struct LineContext {
    const std::unordered_set<std::string>& symbols;  // quotes of these only
    const std::vector<Instrument>& instruments;      // the currencies of positions and orders
    bool json = false;
    std::int64_t now_ms = 0;  // the line's time
};

// Zero or more lines (a Fills event gives one per fill), each ending with a line end.
std::vector<std::string> event_lines(const BrokerEvent& event, const LineContext& context);

// The executions already told, so that each gives one `fill` line however often the broker
// tells it: IBKR again with its commission, and every session again in its snapshot after a
// reconnect. `seen` starts with the fills of the snapshot the output begins from.
class ToldFills {
public:
    explicit ToldFills(const std::vector<Fill>& seen);
    // A Fills event loses the executions told before (and repeats within it); the rest count as
    // told. Other events are left as they are.
    void drop_told(BrokerEvent& event);

private:
    std::unordered_set<std::string> told_;
};

}  // namespace corvane::cli
