/*
 * Keeps a copy of the journal's open entries for one broker and matches the session's fills and
 * order lists against it. Fills are collected as they come; an order list then settles entries
 * with their help, and the outcomes go to the recorder. The copy is read again only when the
 * recorder's write count has moved.
 */
#include "journal/session_follower.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "journal/reconcile.h"
#include "util/diag.h"

namespace corvane::journal {

SessionFollower::SessionFollower(std::shared_ptr<Recorder> recorder, std::string broker)
    : recorder_(std::move(recorder)), broker_(std::move(broker)) {}

void SessionFollower::refresh(std::int64_t now_ms) {
    Journal* journal = recorder_ ? recorder_->journal() : nullptr;
    if (!journal) return;
    // Taken before the read: a write that lands in between leaves the count kept here behind,
    // which forces another read next time.
    const std::uint64_t writes = recorder_->writes();
    if (read_ && writes == seen_writes_) return;
    auto open = journal->open_entries(now_ms - kReconcileWindowMs);
    if (!open) {
        // The old copy and count stay as they are, so the next call tries again.
        util::diag("[journal] cannot read the journal to follow the session's orders: {}", open.error());
        return;
    }
    std::erase_if(*open, [&](const Entry& e) {
        return e.intent.broker != broker_ || e.intent.kind == EntryKind::Modify || e.intent.kind == EntryKind::Cancel ||
               e.intent.kind == EntryKind::CancelAll;
    });
    open_ = std::move(*open);
    seen_writes_ = writes;
    read_ = true;
    refs_.clear();
    ids_.clear();
    for (const Entry& e : open_) {
        refs_.insert(e.intent.client_ref);
        if (auto id = e.order_id()) ids_.insert(std::move(*id));
    }
    // Only the fills of orders still open are needed.
    std::erase_if(fills_, [&](const Fill& f) { return !ours(f); });
}

bool SessionFollower::ours(const Fill& f) const {
    return (f.order_ref && refs_.contains(*f.order_ref)) || (f.order_id && ids_.contains(*f.order_id));
}

// Events are handled in order, so fills ahead of an order list in the same batch already count
// when that list is settled.
void SessionFollower::on_events(const std::vector<BrokerEvent>& events, std::int64_t now_ms) {
    for (const BrokerEvent& event : events) {
        if (const auto* fills = std::get_if<events::Fills>(&event)) {
            refresh(now_ms);
            for (const Fill& f : fills->fills)
                if (ours(f) && std::ranges::none_of(fills_, [&](const Fill& k) { return k.execution_id == f.execution_id; }))
                    fills_.push_back(f);
        } else if (const auto* orders = std::get_if<events::Orders>(&event)) {
            on_orders(orders->orders, now_ms);
        }
    }
}

void SessionFollower::on_orders(const std::vector<Order>& orders, std::int64_t now_ms) {
    refresh(now_ms);
    // Also covers a missing recorder: nothing was ever read then, and the loop that uses it is not
    // reached.
    if (open_.empty()) return;
    for (const Entry& e : open_) {
        auto settled = settle_listed(e, orders, fills_, now_ms);
        if (!settled) continue;
        // The entry here is a copy from before this write, so the test below still tells whether
        // its answer had been lost.
        recorder_->after(e.id, *settled->outcome);
        // A working order's end is the session's own news; a lost answer found is told.
        if (e.unsettled()) util::diag("[journal] {}", settled->message);
    }
    // What was written is read back at the next list.
}

}  // namespace corvane::journal
