#include "ibkr/position_stream.h"

#include <optional>
#include <utility>
#include <variant>

#include "ibkr/handle.h"
#include "ibkr/position_pnl.h"
#include "ibkr/snapshots.h"
#include "util/diag.h"

namespace corvane::ibkr {

bool PositionBook::apply(const tws::PositionRow& row) {
    const std::int64_t con_id = row.contract.con_id;
    auto account = accounts_.find(row.account);
    if (row.position == 0) {
        if (account == accounts_.end()) return false;
        Held& held = account->second;
        const auto at = held.index.find(con_id);
        if (at == held.index.end()) return false;
        const std::size_t gone = at->second;
        held.index.erase(at);
        held.rows.erase(held.rows.begin() + static_cast<std::ptrdiff_t>(gone));
        for (auto& [id, i] : held.index)
            if (i > gone) --i;
        return true;
    }
    if (account == accounts_.end()) account = accounts_.emplace(row.account, Held{}).first;
    Held& held = account->second;
    Position position = position_from_ibkr(row);
    const auto [at, added] = held.index.emplace(con_id, held.rows.size());
    if (added) {
        held.rows.push_back(std::move(position));
        return true;
    }
    Position& current = held.rows[at->second];
    if (current == position) return false;
    current = std::move(position);
    return true;
}

const std::vector<Position>& PositionBook::rows(std::string_view account) const {
    static const std::vector<Position> none;
    const auto it = accounts_.find(std::string(account));
    return it == accounts_.end() ? none : it->second.rows;
}

namespace {

enum class Ended { Refresh, Stop };

// One subscription, from its request to the refresh deadline or its end. `book` is replaced
// by the subscription's own once its first snapshot is complete.
Ended follow(tws::Subscription<tws::PositionItem>& sub, PositionBook& book, PositionPnl& pnl, IbkrHandle& handle,
             Sender<BrokerEvent>& sender, const std::atomic<bool>& shutdown,
             const PositionStreamTiming& timing) {
    const auto refresh_at = std::chrono::steady_clock::now() + timing.refresh;
    PositionBook next;
    bool complete = false;
    std::string listed_for;  // the account the last list was for; empty before the first
    std::vector<tws::PositionItem> batch;
    while (!shutdown.load() && sender.receiver_alive()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= refresh_at) return Ended::Refresh;
        const auto got =
            sub.next_all_for(batch, std::min<std::chrono::steady_clock::duration>(timing.check, refresh_at - now));
        if (!got && got.error() == tws::NextError::Ended) {
            const Status why = sub.status();
            util::diag("[ibkr] the positions stream ended: {}",
                       why ? std::string("TWS ended the subscription") : why.error().message());
            return Ended::Stop;
        }
        bool changed = false;  // a wait that timed out leaves the batch empty
        for (const auto& item : batch) {
            if (const auto* row = std::get_if<tws::PositionRow>(&item)) {
                changed = (complete ? book.apply(*row) : next.apply(*row)) || changed;
            } else if (!complete) {
                book = std::exchange(next, PositionBook{});
                complete = changed = true;
            }
        }
        if (!complete) continue;
        const std::string account = handle.account();
        const std::vector<Position>& held = book.rows(account);
        if (changed || account != listed_for || pnl.pending()) {
            // The broker's P&L of each position held, asked as it appears, cancelled as it goes.
            if (auto client = handle.client()) pnl.follow(**client, account, held);
        }
        changed = pnl.poll() || changed;
        if (!changed && account == listed_for) continue;
        std::vector<Position> list = held;  // copied only when told: a quiet pass costs nothing per row
        pnl.fill_in(list);
        if (!sender.send(events::Positions{account, std::move(list)})) return Ended::Stop;
        listed_for = account;
    }
    return Ended::Stop;
}

}  // namespace

void stream_positions(IbkrHandle& handle, Sender<BrokerEvent>& sender,
                      const std::atomic<bool>& shutdown, const PositionStreamTiming& timing) {
    PositionBook book;
    PositionPnl pnl(timing.pnl_lines);
    for (;;) {
        std::optional<tws::Subscription<tws::PositionItem>> sub;
        {
            auto client = handle.client();
            if (!client) return;
            auto opened = (*client)->req_positions();
            if (!opened) {
                util::diag("[ibkr] cannot subscribe to positions: {}", opened.error().message());
                return;
            }
            sub.emplace(std::move(*opened));
        }
        const Ended ended = follow(*sub, book, pnl, handle, sender, shutdown, timing);
        sub->cancel();
        if (ended == Ended::Stop) return;
    }
}

}  // namespace corvane::ibkr
