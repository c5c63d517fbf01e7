#pragma once
// What the screen shows, built from the AppState under its lock and then drawn without it.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "state.h"
#include "types.h"

namespace corvane::tui {

enum class Mark { None, Up, Down };

// Up or down when the quote's last price (else its bid/ask midpoint) moved.
Mark quote_mark(const PriceQuote& before, const PriceQuote& after);

struct Table {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
};

struct ViewModel {
    std::string broker;
    std::string account;  // "id (code)", or "no account"
    bool live = false;    // the current account is not a paper account
    bool stream_ended = false;
    bool connection_lost = false;  // the back end says its link is gone; the stream may go on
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
    std::string_view broker;
    const std::vector<std::string>& watchlist;
    const std::unordered_map<std::string, Mark>& marks;
    bool stream_ended;
    bool connected = true;  // BrokerHandle::connected()
};

// The header's connection state: "Connected", the link state the reconnecting layer reports,
// or what went wrong. `now_ms`: wall-clock milliseconds, for the reconnect countdown.
std::string connection_label(const ViewModel& view, std::int64_t now_ms);
// Whether the header shows it as an alarm: anything but a working link.
bool connection_alarm(const ViewModel& view);

ViewModel build_view(const AppState& state, const ViewInput& input);

// The instrument of `symbol` in the catalogue, or null.
const Instrument* find_instrument(const AppState& state, std::string_view symbol);

}  // namespace corvane::tui
