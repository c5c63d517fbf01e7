#pragma once
// What the screen shows, built from the kept data under its lock and then drawn without it.
// The lists' rows (identities and records) are re-derived only when a list changed; cells are
// formatted only for the rows in view, so a quote costs the rows on screen, never the account.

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
    std::vector<std::string> ids;  // every row's identity, which the selection follows
    // The formatted rows of the window only: rows[0] is row `first`.
    std::size_t first = 0;
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> flash;  // per row of the window: a fill, rejection or move just happened
    std::size_t size() const { return ids.size(); }
    // The formatted cells of row `r`, or null outside the window.
    const std::vector<std::string>* row(std::size_t r) const {
        return r >= first && r - first < rows.size() ? &rows[r - first] : nullptr;
    }
};

// Which rows of a pane to format: `count` rows from `first`.
struct RowWindow {
    std::size_t first = 0;
    std::size_t count = static_cast<std::size_t>(-1);
};

struct ViewWindows {
    RowWindow positions;
    RowWindow orders;
    RowWindow watchlist;
};

// Which lists update_view re-derived (the selections then follow their rows).
struct ListsChanged {
    bool positions = false;
    bool orders = false;
    bool watchlist = false;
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
    bool positions_not_loaded = false;  // its request failed: the last known list is shown
    bool orders_not_loaded = false;
    Freshness freshness;
    std::optional<events::LinkStatus> link;  // what the reconnecting layer last reported
    std::vector<std::pair<std::string, std::string>> metrics;  // label, value
    Table positions;
    // What each positions row stands for: its index in the source's state.positions, read
    // through position_of_row (the account's list is not copied into the view).
    std::vector<std::size_t> position_rows;
    Table orders;
    std::vector<Order> order_rows;  // a bracket's children right after their parent
    std::vector<bool> order_is_child;
    Table watchlist;
    std::vector<std::string> watch_symbols;
    std::vector<Mark> watch_marks;  // per row of the watchlist's window

    // What the lists were derived from: rebuilt when the data's versions move.
    const KeptData* source = nullptr;
    std::uint64_t lists_version = 0;
    std::unordered_map<std::string_view, const Instrument*> instruments;  // into source's state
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

// Every row of every list, formatted.
ViewModel build_view(const KeptData& data, const ViewInput& input);

// Brings `view` up to `data` (under the kept data's lock): the header and metrics always, the
// lists when their versions moved since `view` last saw `data`. Then format_rows formats the
// windows' rows.
ListsChanged update_lists(ViewModel& view, const KeptData& data, const ViewInput& input);
void format_rows(ViewModel& view, const KeptData& data, const ViewInput& input, const ViewWindows& windows);

// The position of the positions pane's row `r`, in `data` (under its lock): the view's row
// where the view is current with `data`, else the position of the row's identity now (the lists
// moved since the view was derived); null when there is none.
const Position* position_of_row(const ViewModel& view, const KeptData& data, std::size_t r);
// The first position of the positions pane (the current account's) in `symbol`, or null.
const Position* shown_position_in(const KeptData& data, const std::string& symbol);

// What the guards need to know about how current the kept data is.
Freshness freshness_of(const KeptData& data, bool connected);

// What the position gains or loses at `last`: (last - cost basis) x quantity x the instrument's
// multiplier (1 without one); nothing without a last price, quantity or cost basis.
std::optional<double> unrealized_pnl(const Position& position, std::optional<double> last,
                                     const Instrument* instrument);

// The instrument of `symbol` in the catalogue, or null.
const Instrument* find_instrument(const AppState& state, std::string_view symbol);

}  // namespace corvane::tui
