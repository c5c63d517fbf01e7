#pragma once
// AppState: the client-side picture of one broker connection, changed only through apply().
// Owned by one thread at a time; no locking of its own.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "events.h"
#include "fill_remainder.h"
#include "types.h"

namespace corvane {

namespace state {
// True when CORVANE_DEBUG is set (empty included; non-UTF-8 counts as unset). Read once.
bool debug_enabled();
}  // namespace state

class AppState {
public:
    std::optional<Account> current_account;
    std::vector<Account> accounts;
    std::optional<AccountMetrics> metrics;
    std::vector<Position> positions;
    std::vector<Order> orders;
    std::vector<Instrument> instruments;  // at most one entry per symbol
    std::unordered_map<std::string, PriceQuote> quotes;
    std::string connection_status = "Disconnected";
    std::vector<std::string> short_locate_destinations;
    std::unordered_map<std::string, AccountMetrics> metrics_cache;
    std::unordered_map<std::string, std::vector<Position>> buffered_positions;
    std::unordered_map<std::string, std::vector<Order>> buffered_orders;
    // Market data state per symbol, for back ends that report it (QuoteStatus events).
    std::unordered_map<std::string, events::QuoteStatus> quote_status;
    // The last link report of the reconnecting layer; absent for a plain session.
    std::optional<events::LinkStatus> link;
    // The session's executions in the order first seen, one per execution id.
    std::vector<Fill> fills;

    void apply(BrokerEvent event);
    std::optional<std::string> current_account_id() const;
    bool is_current_account(std::string_view account_id) const;
    // Whether `fills` holds that execution already.
    bool knows_fill(const std::string& execution_id) const { return fill_index_.contains(execution_id); }
    // Puts `list` in place of `fills` (each execution once, the first kept).
    void replace_fills(std::vector<Fill> list);

private:
    // Lookups into `instruments` so that catalogue updates and symbol filling stay linear in
    // the size of the event. Rebuilt when the list's size changed outside apply() or when a hit
    // turns out stale; an entry edited in place to a symbol or id the index has never seen is
    // not found until the next rebuild, so change the catalogue through apply().
    struct InstrumentIndex {
        std::unordered_map<std::string, std::size_t> by_symbol;
        std::optional<std::size_t> without_symbol;  // the entry whose symbol is absent
        // Ascending positions of the entries with each id (ids are usually unique).
        std::unordered_map<std::string, std::vector<std::size_t>> by_id;
        std::size_t indexed = 0;  // instruments.size() when the index was last in step
    };

    void on(events::Accounts&& event);
    void on(events::AccountSwitched&& event);
    void on(events::AccountMetrics&& event);
    void on(events::Orders&& event);
    void on(events::Positions&& event);
    void on(events::Instruments&& event);
    void on(events::PriceUpdate&& event);
    void on(events::ShortLocateDestinations&& event);
    void on(events::Tick&&) {}
    void on(events::QuoteStatus&& event);
    void on(events::LinkStatus&& event);
    void on(events::Fills&& event);

    void upsert_instrument(Instrument&& instrument);
    void fill_symbols(std::vector<Position>& list);
    const Instrument* first_instrument_with_id(const std::string& id);
    std::optional<std::size_t> find_by_symbol(const std::optional<std::string>& symbol);
    void index_id(const std::optional<std::string>& id, std::size_t pos);
    void unindex_id(const std::optional<std::string>& id, std::size_t pos);
    void sync_index();
    void rebuild_index();

    InstrumentIndex index_;
    std::unordered_map<std::string, std::size_t> fill_index_;  // execution id -> fills position
    std::unordered_map<std::string, OrderFilled> filled_by_order_;  // order id -> what `fills` hold
};

}  // namespace corvane
