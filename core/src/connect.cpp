#include "connect.h"

#include <chrono>

#include "dxtrade/dxtrade.h"
#include "ibkr/ibkr.h"
#include "journal/fill_totals.h"
#include "journal/journaling_handle.h"
#include "journal/reconcile.h"
#include "orders/live_account_guard.h"

namespace corvane {

namespace {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

BrokerSession journal_session(BrokerSession guarded, std::shared_ptr<journal::Recorder> recorder) {
    // Every connect (a reconnect's too) settles what the journal does not know from the fresh
    // snapshot and the day's finished orders; fills made while no session was open are in them.
    // The finished orders go first: a final state tells more than a list pushed before it ended.
    const std::int64_t now = now_ms();
    std::vector<Fill> day_fills;
    if (journal::Journal* journal = recorder->journal()) {
        // An order's total from the history counts only beyond what the journal has of it.
        if (auto journaled = journal->fills(now - journal::kReconcileWindowMs))
            guarded.state.replace_fills(journal::beyond_journal(std::move(guarded.state.fills), *journaled));
        recorder->fills(guarded.state.fills);
        if (auto all = journal->fills(now - journal::kReconcileWindowMs)) day_fills = std::move(*all);
    }
    if (day_fills.empty()) day_fills = guarded.state.fills;
    std::vector<Order> known = std::move(guarded.finished_orders);
    guarded.finished_orders.clear();
    known.insert(known.end(), guarded.state.orders.begin(), guarded.state.orders.end());
    journal::reconcile(*recorder, guarded.handle->broker_name(), known, day_fills, now,
                       guarded.handle->capabilities().modify);
    // Outermost, so that what the guard refuses is recorded too.
    return journal::journal_orders(std::move(guarded), std::move(recorder));
}

Result<BrokerSession> connect(const Config& config) {
    auto session = config.broker.broker_type == BrokerType::Ibkr ? ibkr::connect(config)
                                                                  : dxtrade::connect(config);
    if (!session) return session;
    // The connect checked the first account; the guard checks every switch after it.
    BrokerSession guarded = orders::guard_live_accounts(std::move(*session), config.account.allow_live);
    return journal_session(std::move(guarded), journal::Recorder::for_config(config.journal));
}

std::string connect_target(const Config& config) {
    if (config.broker.broker_type == BrokerType::Ibkr)
        return "TWS / IB Gateway at " + std::string(ibkr::gateway_address(config.broker));
    return config.broker.base_url;
}

std::string config_failure_text(const Error& error) {
    return error.kind() == ErrorKind::Config ? error.message() : error.display();
}

}  // namespace corvane
