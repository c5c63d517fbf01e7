#include "ibkr/market_data.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "ibkr/handle.h"
#include "ibkr/quote_events.h"
#include "ibkr/types.h"
#include "util/diag.h"

namespace corvane::ibkr {

void QuoteWatch::set(const std::vector<std::string>& symbols) {
    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    for (const auto& s : symbols)
        if (seen.insert(s).second) unique.push_back(s);
    {
        std::lock_guard lock(mutex_);
        symbols_ = std::move(unique);
        pending_ = true;
    }
    changed_.notify_one();
}

void QuoteWatch::renew() {
    {
        std::lock_guard lock(mutex_);
        renew_ = true;
        pending_ = true;
    }
    changed_.notify_one();
}

std::optional<QuoteWatch::Change> QuoteWatch::next_change(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, wait, [&] { return pending_; })) return std::nullopt;
    pending_ = false;
    return Change{symbols_, std::exchange(renew_, false)};
}

namespace {

// One watched symbol: its resolved contract and its open line, if any.
struct Line {
    QuoteLineState state;
    std::optional<tws::Contract> contract;
    std::optional<tws::Subscription<tws::MarketDataItem>> data;
    // The contract could not be resolved or TWS stopped the line: not asked again before a
    // renewal, so that a refused symbol does not cost a request on every change.
    bool settled = false;
};

constexpr auto kShutdownCheck = std::chrono::milliseconds(100);

// The contract details of a lookup, waiting at most `idle_limit` for each answer; nothing (not
// an error) when TWS gave no answer in time or the thread is asked to stop meanwhile, so that a
// disconnect never waits for a silent TWS and the symbol is asked again later.
Result<std::optional<std::vector<tws::ContractDetails>>> collect_details(
    Result<tws::Subscription<tws::ContractDetails>> lookup, std::chrono::milliseconds idle_limit,
    const std::atomic<bool>& shutdown) {
    if (!lookup) return std::unexpected(lookup.error());
    std::vector<tws::ContractDetails> all;
    auto quiet_until = std::chrono::steady_clock::now() + idle_limit;
    for (;;) {
        if (shutdown.load()) return std::nullopt;
        auto item = lookup->next_for(kShutdownCheck);
        if (item) {
            all.push_back(std::move(*item));
            quiet_until = std::chrono::steady_clock::now() + idle_limit;
            continue;
        }
        if (item.error() != tws::NextError::Timeout) break;
        if (std::chrono::steady_clock::now() >= quiet_until) return std::nullopt;
    }
    if (auto e = lookup->error()) {
        if (auto problem = quote_problem(*e)) return std::unexpected(Error::broker(*problem));
    }
    if (auto st = lookup->status(); !st) return std::unexpected(st.error());
    return std::optional(std::move(all));
}

class Lines {
public:
    Lines(const MarketDataSettings& settings, std::chrono::milliseconds idle_limit)
        : settings_(settings),
          idle_limit_(idle_limit),
          beyond_text_(fmt::format("beyond the {} market data lines", settings.max_lines)) {}

    // Brings the lines in step with the watched set.
    void reconcile(const QuoteWatch::Change& change, tws::Client& client, const std::atomic<bool>& shutdown,
                   std::vector<BrokerEvent>& out) {
        if (change.renew) {
            for (auto& [symbol, line] : lines_) {
                line.data.reset();  // cancels it at TWS
                line.settled = false;
                line.state.feed.reset();
                line.state.problem.reset();
            }
            beyond_.clear();
        }
        const std::unordered_set<std::string> wanted(change.symbols.begin(), change.symbols.end());
        std::erase_if(lines_, [&](const auto& entry) { return !wanted.contains(entry.first); });
        std::erase_if(beyond_, [&](const std::string& symbol) { return !wanted.contains(symbol); });
        open_.clear();
        for (auto& [symbol, line] : lines_) {
            if (line.data) open_.push_back(&line);
        }

        auto open = static_cast<std::uint32_t>(open_.size());
        // Lookups go out together and are read afterwards, so that they overlap at TWS.
        std::vector<std::pair<std::string, Result<tws::Subscription<tws::ContractDetails>>>> lookups;
        for (const std::string& symbol : change.symbols) {
            auto at = lines_.find(symbol);
            if (at == lines_.end()) {
                if (open >= settings_.max_lines) {
                    tell_beyond(symbol, out);
                    continue;
                }
                at = lines_.try_emplace(symbol).first;
                at->second.state.symbol = symbol;
                // Its row says it was beyond the lines: start() tells that it no longer is.
                if (beyond_.erase(symbol)) at->second.state.problem = beyond_text_;
            }
            Line& line = at->second;
            if (line.data || line.settled) continue;
            if (open >= settings_.max_lines) {
                set_problem(line, beyond_text_, out);
                continue;
            }
            ++open;
            if (line.contract)
                start(line, client, out);
            else
                lookups.emplace_back(symbol, client.req_contract_details(tws::Contract::us_stock(symbol)));
        }
        for (auto& [symbol, lookup] : lookups) {
            Line& line = lines_[symbol];
            auto details = collect_details(std::move(lookup), idle_limit_, shutdown);
            if (shutdown.load()) return;
            if (!details) {
                line.settled = true;  // refused: not asked again before a renewal
                set_problem(line, details.error().message(), out);
            } else if (!*details) {
                set_problem(line, "TWS did not answer the contract lookup", out);  // asked again later
            } else if (resolve(line, **details, out)) {
                start(line, client, out);
            }
        }
    }

    // Turns what the open lines delivered into events: only the open lines are looked at, never
    // every watched symbol.
    void drain(std::vector<BrokerEvent>& out) {
        std::erase_if(open_, [&](Line* line) {
            auto got = line->data->try_next_all(batch_);
            if (got) {
                apply_line_items(line->state, batch_, out);
                return false;
            }
            if (got.error() != tws::NextError::Ended) return false;
            line->settled = line->data->end_reason() == tws::EndReason::Error;
            line->data.reset();
            return true;
        });
    }

private:
    // A symbol beyond the line limit that never had a line: told once, and kept only as its
    // name, so that a watchlist of a whole large account costs a line's state for the lines only.
    void tell_beyond(const std::string& symbol, std::vector<BrokerEvent>& out) {
        if (beyond_.insert(symbol).second) out.push_back(events::QuoteStatus{symbol, std::nullopt, beyond_text_});
    }

    void set_problem(Line& line, std::string problem, std::vector<BrokerEvent>& out) {
        if (line.state.problem == problem) return;
        line.state.problem = std::move(problem);
        out.push_back(events::QuoteStatus{line.state.symbol, line.state.feed, line.state.problem});
    }

    // Takes the first contract of the details; false (and the row says why) without one.
    bool resolve(Line& line, const std::vector<tws::ContractDetails>& details, std::vector<BrokerEvent>& out) {
        if (details.empty()) {
            line.settled = true;
            set_problem(line, "unknown contract", out);
            return false;
        }
        const tws::ContractDetails& found = details.front();
        tws::Contract contract = tws::Contract::us_stock(line.state.symbol);
        contract.con_id = found.contract.con_id;
        if (!found.contract.currency.empty()) contract.currency = found.contract.currency;
        line.contract = std::move(contract);
        line.state.instrument = types::instrument_from_ibkr(found);
        out.push_back(events::Instruments{{*line.state.instrument}});
        return true;
    }

    void start(Line& line, tws::Client& client, std::vector<BrokerEvent>& out) {
        auto data = client.req_mkt_data(*line.contract);
        if (!data) {
            set_problem(line, data.error().message(), out);
            return;
        }
        line.data = std::move(*data);
        open_.push_back(&line);
        if (line.state.problem) {  // e.g. it had been beyond the line limit
            line.state.problem.reset();
            out.push_back(events::QuoteStatus{line.state.symbol, line.state.feed, std::nullopt});
        }
    }

    const MarketDataSettings settings_;
    const std::chrono::milliseconds idle_limit_;
    const std::string beyond_text_;
    std::unordered_map<std::string, Line> lines_;
    std::unordered_set<std::string> beyond_;  // symbols told beyond the limit, without a Line
    std::vector<Line*> open_;  // the lines with data, into lines_ (whose nodes stay put)
    std::vector<tws::MarketDataItem> batch_;
};

}  // namespace

void stream_market_data(QuoteWatch& watch, const IbkrHandle& handle, Sender<BrokerEvent>& sender,
                        const std::atomic<bool>& shutdown, const MarketDataSettings& settings) {
    Lines lines(settings, handle.snapshot_idle_limit());
    std::vector<BrokerEvent> events;
    bool type_asked = false;
    while (!shutdown.load() && sender.receiver_alive()) {
        if (auto change = watch.next_change(settings.idle_sleep)) {
            auto client = handle.client();
            if (!client) return;
            if (!type_asked) {
                if (auto asked = (*client)->req_market_data_type(settings.type); !asked)
                    util::diag("[ibkr] cannot set the market data type: {}", asked.error().message());
                type_asked = true;
            }
            lines.reconcile(*change, **client, shutdown, events);
        }
        lines.drain(events);
        if (!sender.send_all(events)) return;
    }
}

}  // namespace corvane::ibkr
