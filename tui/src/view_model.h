#pragma once
// What the screen shows, built from the kept data under its lock and then drawn without it.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "clock.h"
#include "judging.h"
#include "kept_state.h"
#include "state.h"
#include "types.h"

namespace corvane::tui {

struct Table {
    std::vector<std::string> headers;
    std::vector<bool> right;  // per column: numbers line up on the right
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> ids;  // each row's identity, which the selection follows
    std::vector<bool> flash;       // a fill, rejection or move just happened on the row
};

struct ViewModel {
    std::string broker;
    std::string account;  // "id (code)", or "no account"
    std::optional<Account> current_account;
    bool live = false;    // the current account is not a paper account
    bool stream_ended = false;
    bool connection_lost = false;  // the back end says its link is gone; the stream may go on
    // The lists and metrics are the last known ones, kept on screen while nothing updates them.
    bool stale = false;
    std::string updated;  // local time they last changed, "HH:MM:SS"
    bool positions_loading = false;
    bool orders_loading = false;
    Freshness freshness;
    std::optional<events::LinkStatus> link;  // what the reconnecting layer last reported
    std::vector<std::pair<std::string, std::string>> metrics;  // label, value
    Table positions;
    std::vector<Position> position_rows;  // what each positions row stands for
    Table orders;
    std::vector<Order> order_rows;
    Table watchlist;
    std::vector<std::string> watch_symbols;
    std::vector<Mark> watch_marks;
};

struct ViewInput {
    std::string broker;
    bool connected = true;  // BrokerHandle::connected()
    Now now{};
    std::int64_t quote_max_age_ms = 5000;  // older quotes show their age
};

// The header's connection state: "Connected", the link state the reconnecting layer reports,
// or what went wrong. `now_ms`: wall-clock milliseconds, for the reconnect countdown.
std::string connection_label(const ViewModel& view, std::int64_t now_ms);
// Whether the header shows it as an alarm: anything but a working link.
bool connection_alarm(const ViewModel& view);

ViewModel build_view(const KeptData& data, const ViewInput& input);

// What the guards need to know about how current the kept data is.
Freshness freshness_of(const KeptData& data, bool connected);

// What the position gains or loses at `last`: (last - cost basis) x quantity x the instrument's
// multiplier (1 without one); nothing without a last price, quantity or cost basis.
std::optional<double> unrealized_pnl(const Position& position, std::optional<double> last,
                                     const Instrument* instrument);

// The instrument of `symbol` in the catalogue, or null.
const Instrument* find_instrument(const AppState& state, std::string_view symbol);

}  // namespace corvane::tui
