#include "ibkr/position_pnl.h"

#include <charconv>
#include <optional>
#include <unordered_set>

#include "util/diag.h"

namespace corvane::ibkr {

namespace {

// The contract id an IBKR position is keyed by (positionKey.instrumentId).
std::optional<std::int64_t> con_id_of(const Position& p) {
    if (!p.positionKey || !p.positionKey->instrumentId) return std::nullopt;
    const std::string& text = *p.positionKey->instrumentId;
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
    return id;
}

bool same(const tws::PnlSingle& a, const tws::PnlSingle& b) {
    return a.daily_pnl == b.daily_pnl && a.unrealized_pnl == b.unrealized_pnl && a.realized_pnl == b.realized_pnl;
}

}  // namespace

void PositionPnl::follow(tws::Client& client, const std::string& account, const std::vector<Position>& positions) {
    if (account != account_) {
        lines_.clear();  // each subscription is cancelled as it goes
        account_ = account;
    }
    std::unordered_set<std::int64_t> held;
    held.reserve(positions.size());
    for (const Position& p : positions)
        if (const auto id = con_id_of(p)) held.insert(*id);
    std::erase_if(lines_, [&](const auto& line) { return !held.contains(line.first); });

    pending_ = false;
    std::size_t asked = 0;
    for (const Position& p : positions) {
        if (refused_ || lines_.size() >= limits_.lines) break;
        const auto id = con_id_of(p);
        if (!id || lines_.contains(*id)) continue;
        if (asked == limits_.per_follow) {
            pending_ = true;
            break;
        }
        auto sub = client.req_pnl_single(account, *id);
        ++asked;
        if (!sub) {
            // Said once; a TWS that cannot answer (too old, or the request refused) is not asked
            // again for each position change.
            util::diag("[ibkr] cannot ask for the P&L of {}: {}; positions show quote-based P&L",
                       p.symbol.value_or("?"), sub.error().message());
            refused_ = true;
            break;
        }
        lines_.emplace(*id, Line{std::move(*sub), {}});
    }
}

bool PositionPnl::poll() {
    bool changed = false;
    std::vector<tws::PnlSingle> batch;
    for (auto& [id, line] : lines_) {
        if (!line.sub.try_next_all(batch)) continue;
        for (const tws::PnlSingle& p : batch) {
            if (same(p, line.last)) continue;
            line.last = p;
            changed = true;
        }
    }
    return changed;
}

void PositionPnl::fill_in(std::vector<Position>& positions) const {
    for (Position& p : positions) {
        const auto id = con_id_of(p);
        if (!id) continue;
        const auto line = lines_.find(*id);
        if (line == lines_.end()) continue;
        p.dailyPnl = line->second.last.daily_pnl;
        p.unrealizedPnl = line->second.last.unrealized_pnl;
        p.realizedPnl = line->second.last.realized_pnl;
    }
}

}  // namespace corvane::ibkr
