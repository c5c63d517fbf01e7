#pragma once
// IBKR fills: an EXECUTION_DATA joined with its COMMISSION_REPORT by execution id (they arrive
// apart, the report usually later), each execution one fill however often TWS tells of it
// (as it happens, and again in the answer to REQ_EXECUTIONS after a reconnect).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tws/client.h"
#include "types.h"

namespace corvane::ibkr {

// TWS's execution time ("20240102 10:15:00 US/Eastern"; "20230224  12:04:56" without a zone is
// this machine's local time) as ms since the epoch; nothing for text that does not parse.
std::optional<std::int64_t> execution_time_ms(std::string_view text);

// The fill of one execution, without its commission.
Fill fill_from_execution(const tws::Execution& execution);

// The fills of one session, shared by the connect (which asks for the day's executions) and
// the order stream (which sees the new ones and the commission reports). Thread-safe.
class FillBook {
public:
    // The fill to tell when this sight is new or adds to what was known; nothing otherwise.
    std::optional<Fill> add(const tws::Execution& execution);
    std::optional<Fill> add(const tws::CommissionReport& report);
    std::vector<Fill> all() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Fill> fills_;                        // by execution id
    std::unordered_map<std::string, tws::CommissionReport> unmatched_;   // reports before their execution
};

// Asks TWS for the day's executions (every account and client of the login) and adds them to
// `book`; their commission reports follow on the order stream. Trouble writes an "[ibkr]"
// line and adds nothing: the stream still tells of the fills from now on.
void fetch_executions(const std::shared_ptr<tws::Client>& client, FillBook& book,
                      std::chrono::milliseconds idle_limit);

}  // namespace corvane::ibkr
