#pragma once
// The four reports as JSON documents for scripts (`--json`): every field the tables show and the
// ones they leave out, numbers at full precision, times in ISO 8601 UTC. The key names are part
// of the program's interface (README, corvane-cli(1)); add keys, never rename or drop one.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "state.h"
#include "util/json_writer.h"

namespace corvane::cli {

// The currency of the catalogue's instrument for an id or a symbol, looked up in maps built once
// per report so that a long list stays linear.
class Currencies {
public:
    explicit Currencies(const std::vector<Instrument>& instruments) {
        for (const Instrument& i : instruments) {
            if (!i.currency) continue;
            if (i.id) by_id_.emplace(*i.id, &*i.currency);
            if (i.symbol) by_symbol_.emplace(*i.symbol, &*i.currency);
        }
    }

    std::optional<std::string> of(const std::optional<std::string>& id,
                                  const std::optional<std::string>& symbol) const {
        if (id)
            if (auto hit = by_id_.find(*id); hit != by_id_.end()) return *hit->second;
        if (symbol)
            if (auto hit = by_symbol_.find(*symbol); hit != by_symbol_.end()) return *hit->second;
        return std::nullopt;
    }

private:
    std::unordered_map<std::string, const std::string*> by_id_;
    std::unordered_map<std::string, const std::string*> by_symbol_;
};

// The reports' objects, also for the documents of other commands (watch's lines, outcomes).
void write_metrics(util::JsonWriter& w, const AccountMetrics& m);
void write_position(util::JsonWriter& w, const Position& p, const Currencies& currencies);
void write_order(util::JsonWriter& w, const Order& o, const Currencies& currencies);

std::string render_status_json(const AppState& state);
std::string render_positions_json(const AppState& state);
std::string render_orders_json(const AppState& state);
std::string render_accounts_json(const AppState& state);

// Milliseconds since the epoch as "YYYY-MM-DDTHH:MM:SS.mmmZ"; nullopt outside the calendar range.
std::optional<std::string> iso_utc_millis(std::int64_t ms);

}  // namespace corvane::cli
