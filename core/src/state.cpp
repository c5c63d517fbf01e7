#include "state.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "util/debug.h"
#include "util/diag.h"

namespace corvane {

namespace state {
bool debug_enabled() {
    static const bool enabled = util::read_debug_env();
    return enabled;
}
}  // namespace state

namespace {

template <class... Args>
void debug_line(fmt::format_string<Args...> format, Args&&... args) {
    util::diag("[state] {}", fmt::format(format, std::forward<Args>(args)...));
}

// {"name": <json>, ...}
std::string debug_fields(const std::map<std::string, RawJson>& fields) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) out.append(", ");
        first = false;
        out.append(util::debug_text(name)).append(": ").append(value.text);
    }
    out.push_back('}');
    return out;
}

}  // namespace

std::optional<std::string> AppState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

bool AppState::is_current_account(std::string_view account_id) const {
    return account_id.empty() || !current_account || current_account->id == account_id;
}

void AppState::apply(BrokerEvent event) {
    std::visit([this](auto&& kind) { on(std::move(kind)); }, std::move(event));
}

void AppState::on(events::Fills&& event) {
    for (Fill& fill : event.fills) {
        const auto at = fill_index_.find(fill.execution_id);
        if (at == fill_index_.end()) {
            // A total counts only beyond what is known of its order.
            if (fill.cumulative) {
                const auto known = fill.order_id ? filled_by_order_.find(*fill.order_id) : filled_by_order_.end();
                auto rest = fill_remainder(std::move(fill), known == filled_by_order_.end() ? OrderFilled{} : known->second);
                if (!rest) continue;
                fill = std::move(*rest);
            }
            fill_index_.emplace(fill.execution_id, fills.size());
            if (fill.order_id) filled_by_order_[*fill.order_id].add(fill);
            fills.push_back(std::move(fill));
            continue;
        }
        // Seen before: keep what the earlier report knew and the later one does not. A total
        // seen again is no news of its quantity or price, nor a part of one already held whole.
        Fill& known = fills[at->second];
        if (fill.cumulative || known.cumulative) {
            if (!known.order_ref) known.order_ref = fill.order_ref;
            continue;
        }
        if (!fill.commission) fill.commission = known.commission;
        if (!fill.commission_currency) fill.commission_currency = known.commission_currency;
        if (!fill.realized_pnl) fill.realized_pnl = known.realized_pnl;
        if (!fill.order_ref) fill.order_ref = known.order_ref;
        if (known.order_id) {
            OrderFilled& of = filled_by_order_[*known.order_id];
            of.quantity -= known.quantity;
            of.value -= known.quantity * known.price;
        }
        if (fill.order_id) filled_by_order_[*fill.order_id].add(fill);
        known = std::move(fill);
    }
}

void AppState::replace_fills(std::vector<Fill> list) {
    fills.clear();
    fill_index_.clear();
    filled_by_order_.clear();
    for (Fill& fill : list) {
        if (!fill_index_.try_emplace(fill.execution_id, fills.size()).second) continue;
        if (fill.order_id) filled_by_order_[*fill.order_id].add(fill);
        fills.push_back(std::move(fill));
    }
}

void AppState::on(events::Accounts&& event) {
    const std::optional<std::string> old_id = current_account_id();
    std::optional<std::string> new_id;
    if (event.current) new_id = event.current->id;
    if (state::debug_enabled()) {
        debug_line("ACCOUNTS: old_current={} new_current={} available={}",
                   util::debug_opt_text(old_id), util::debug_opt_text(new_id),
                   event.accounts.size());
    }

    if (old_id != new_id) {
        metrics.reset();
        if (new_id) {
            if (auto cached = metrics_cache.find(*new_id); cached != metrics_cache.end()) {
                metrics = cached->second;
            }
        }
        positions.clear();
        orders.clear();
        if (state::debug_enabled()) {
            debug_line("Account changed \u2014 metrics_cached={}", util::debug_flag(metrics.has_value()));
        }
    }

    current_account = std::move(event.current);
    accounts = std::move(event.accounts);

    if (current_account) {
        const std::string& id = current_account->id;
        if (auto held = buffered_positions.find(id); held != buffered_positions.end()) {
            std::vector<Position> list = std::move(held->second);
            buffered_positions.erase(held);
            fill_symbols(list);
            if (state::debug_enabled()) {
                debug_line("Applying {} buffered positions for account {}", list.size(), id);
            }
            positions = std::move(list);
        }
        if (auto held = buffered_orders.find(id); held != buffered_orders.end()) {
            std::vector<Order> list = std::move(held->second);
            buffered_orders.erase(held);
            if (state::debug_enabled()) {
                debug_line("Applying {} buffered orders for account {}", list.size(), id);
            }
            orders = std::move(list);
        }
    }
    // Whatever was held back for other accounts is stale now.
    buffered_positions.clear();
    buffered_orders.clear();
}

void AppState::on(events::AccountSwitched&& event) {
    if (state::debug_enabled()) {
        debug_line("ACCOUNT_SWITCHED: old={} new={}", util::debug_opt_text(current_account_id()),
                   event.account_id);
    }
    auto found = std::find_if(accounts.begin(), accounts.end(),
                              [&](const Account& a) { return a.id == event.account_id; });
    if (found == accounts.end()) {
        if (state::debug_enabled()) {
            debug_line("ACCOUNT_SWITCHED: account {} not found in accounts list", event.account_id);
        }
        return;
    }
    const bool same = current_account && current_account->id == event.account_id;
    current_account = *found;
    metrics.reset();
    if (auto cached = metrics_cache.find(event.account_id); cached != metrics_cache.end()) {
        metrics = cached->second;
    }
    if (!same) {
        positions.clear();
        orders.clear();
    }
    if (state::debug_enabled()) {
        debug_line("Switched to account {}, same={}, metrics_cached={}", event.account_id,
                   util::debug_flag(same), util::debug_flag(metrics.has_value()));
    }
}

void AppState::on(events::AccountMetrics&& event) {
    const bool matches = is_current_account(event.account_id);
    if (state::debug_enabled()) {
        debug_line("ACCOUNT_METRICS accountId={} current={} matches={}",
                   util::debug_text(event.account_id), util::debug_opt_text(current_account_id()),
                   util::debug_flag(matches));
    }
    if (!event.account_id.empty()) metrics_cache.insert_or_assign(event.account_id, event.metrics);
    if (matches) {
        if (state::debug_enabled()) {
            debug_line("Metrics values: equity={} bp={} openPl={} dayRpl={}",
                       util::debug_opt_f64(event.metrics.equity),
                       util::debug_opt_f64(event.metrics.stockBuyingPower),
                       util::debug_opt_f64(event.metrics.openPl),
                       util::debug_opt_f64(event.metrics.dayClosedPl));
        }
        metrics = std::move(event.metrics);
    }
}

void AppState::on(events::Orders&& event) {
    if (!current_account && !event.account_id.empty()) {
        buffered_orders.insert_or_assign(std::move(event.account_id), std::move(event.orders));
    } else if (is_current_account(event.account_id)) {
        orders = std::move(event.orders);
    }
}

void AppState::on(events::Positions&& event) {
    if (!current_account && !event.account_id.empty()) {
        // Symbols are filled when the buffer is applied, against the catalogue of that time.
        buffered_positions.insert_or_assign(std::move(event.account_id),
                                            std::move(event.positions));
    } else if (is_current_account(event.account_id)) {
        fill_symbols(event.positions);
        positions = std::move(event.positions);
    }
}

void AppState::on(events::Instruments&& event) {
    for (Instrument& instrument : event.instruments) {
        if (state::debug_enabled()) {
            debug_line("INSTRUMENT sym={} additionalFields={}", util::debug_opt_text(instrument.symbol),
                       util::debug_optional(instrument.additionalFields, debug_fields));
        }
        upsert_instrument(std::move(instrument));
    }
}

void AppState::on(events::PriceUpdate&& event) {
    PriceQuote& update = event.quote;
    if (state::debug_enabled()) {
        debug_line("PRICE_UPDATE symbol={} bid={} ask={} last={}", update.symbol,
                   util::debug_opt_f64(update.bid), util::debug_opt_f64(update.ask),
                   util::debug_opt_f64(update.last));
    }
    auto [entry, inserted] = quotes.try_emplace(update.symbol);
    PriceQuote& stored = entry->second;
    if (inserted) stored.symbol = update.symbol;
    // A trade carries only `last`: the known bid and ask stay.
    if (update.bid) stored.bid = update.bid;
    if (update.ask) stored.ask = update.ask;
    if (update.last) stored.last = update.last;
    if (update.time) stored.time = update.time;
    if (update.bid_size) stored.bid_size = update.bid_size;
    if (update.ask_size) stored.ask_size = update.ask_size;
    if (update.last_size) stored.last_size = update.last_size;
}

void AppState::on(events::QuoteStatus&& event) {
    std::string symbol = event.symbol;
    quote_status.insert_or_assign(std::move(symbol), std::move(event));
}

void AppState::on(events::LinkStatus&& event) {
    connection_status = event.phase == events::LinkPhase::Lost ||
                                event.phase == events::LinkPhase::Reconnecting
                            ? fmt::format("{}: {}", link_phase_text(event.phase), event.cause)
                            : std::string(link_phase_text(event.phase));
    link = std::move(event);
}

void AppState::on(events::ShortLocateDestinations&& event) {
    if (state::debug_enabled()) {
        debug_line("SHORT_LOCATE_DESTINATIONS: {}", util::debug_text_list(event.destinations));
    }
    short_locate_destinations = std::move(event.destinations);
}

// ---- instrument catalogue ----------------------------------------------------------------

void AppState::upsert_instrument(Instrument&& instrument) {
    if (auto pos = find_by_symbol(instrument.symbol)) {
        unindex_id(instruments[*pos].id, *pos);
        index_id(instrument.id, *pos);
        instruments[*pos] = std::move(instrument);
        return;
    }
    const std::size_t pos = instruments.size();
    index_id(instrument.id, pos);
    if (instrument.symbol) {
        index_.by_symbol.emplace(*instrument.symbol, pos);
    } else {
        index_.without_symbol = pos;
    }
    instruments.push_back(std::move(instrument));
    index_.indexed = instruments.size();
}

// A position without a symbol takes the symbol (possibly absent) of the first instrument whose
// id matches its positionKey.instrumentId.
void AppState::fill_symbols(std::vector<Position>& list) {
    for (Position& position : list) {
        if (position.symbol || !position.positionKey || !position.positionKey->instrumentId) {
            continue;
        }
        if (const Instrument* instrument = first_instrument_with_id(*position.positionKey->instrumentId)) {
            position.symbol = instrument->symbol;
        }
    }
}

const Instrument* AppState::first_instrument_with_id(const std::string& id) {
    sync_index();
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto found = index_.by_id.find(id);
        if (found == index_.by_id.end() || found->second.empty()) return nullptr;
        const std::size_t pos = found->second.front();
        if (pos < instruments.size() && instruments[pos].id == id) return &instruments[pos];
        rebuild_index();  // `instruments` was edited in place
    }
    return nullptr;
}

std::optional<std::size_t> AppState::find_by_symbol(const std::optional<std::string>& symbol) {
    sync_index();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<std::size_t> pos = index_.without_symbol;
        if (symbol) {
            auto found = index_.by_symbol.find(*symbol);
            pos = found == index_.by_symbol.end() ? std::nullopt : std::optional(found->second);
        }
        if (!pos) return std::nullopt;
        if (*pos < instruments.size() && instruments[*pos].symbol == symbol) return pos;
        rebuild_index();  // `instruments` was edited in place
    }
    return std::nullopt;
}

void AppState::index_id(const std::optional<std::string>& id, std::size_t pos) {
    if (!id) return;
    std::vector<std::size_t>& slots = index_.by_id[*id];
    slots.insert(std::lower_bound(slots.begin(), slots.end(), pos), pos);
}

void AppState::unindex_id(const std::optional<std::string>& id, std::size_t pos) {
    if (!id) return;
    auto found = index_.by_id.find(*id);
    if (found == index_.by_id.end()) return;
    std::vector<std::size_t>& slots = found->second;
    auto slot = std::lower_bound(slots.begin(), slots.end(), pos);
    if (slot != slots.end() && *slot == pos) slots.erase(slot);
    if (slots.empty()) index_.by_id.erase(found);
}

void AppState::sync_index() {
    if (index_.indexed != instruments.size()) rebuild_index();
}

void AppState::rebuild_index() {
    index_ = InstrumentIndex{};
    for (std::size_t pos = 0; pos < instruments.size(); ++pos) {
        const Instrument& instrument = instruments[pos];
        if (instrument.symbol) {
            index_.by_symbol.try_emplace(*instrument.symbol, pos);
        } else if (!index_.without_symbol) {
            index_.without_symbol = pos;
        }
        index_id(instrument.id, pos);
    }
    index_.indexed = instruments.size();
}

}  // namespace corvane

namespace corvane {

std::string_view quote_feed_text(events::QuoteFeed feed) {
    switch (feed) {
        case events::QuoteFeed::Live: return "LIVE";
        case events::QuoteFeed::Frozen: return "FROZEN";
        case events::QuoteFeed::Delayed: return "DELAYED";
        case events::QuoteFeed::DelayedFrozen: return "DELAYED FROZEN";
    }
    return "LIVE";
}

std::string_view link_phase_text(events::LinkPhase phase) {
    switch (phase) {
        case events::LinkPhase::Connected: return "Connected";
        case events::LinkPhase::Lost: return "Lost";
        case events::LinkPhase::Reconnecting: return "Reconnecting";
        case events::LinkPhase::Restored: return "Restored";
    }
    return "Connected";
}

}  // namespace corvane
