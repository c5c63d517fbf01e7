#include "connect.h"

#include <chrono>
#include <unordered_set>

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

// The fills of the session's accounts: the journal holds every back end's, and order ids repeat
// across them. All of them when the session names no account.
std::vector<Fill> of_accounts(std::vector<Fill> fills, const AppState& state) {
    std::unordered_set<std::string> ids;
    for (const Account& a : state.accounts) ids.insert(a.id);
    if (state.current_account) ids.insert(state.current_account->id);
    if (ids.empty()) return fills;
    std::erase_if(fills, [&](const Fill& f) { return !ids.contains(f.account_id); });
    return fills;
}

// Records the session's fills, an order's total (DXtrade's history) only beyond what the journal
// has of it; the day's fills the journal then holds, for reconciliation (the session's own when
// there is no journal).
std::vector<Fill> record_fills(AppState& state, journal::Recorder& recorder, std::int64_t now) {
    journal::Journal* journal = recorder.journal();
    if (!journal) return state.fills;
    const std::int64_t since = now - journal::kReconcileWindowMs;
    if (auto journaled = journal->fills(since))
        state.replace_fills(journal::beyond_journal(std::move(state.fills), of_accounts(std::move(*journaled), state)));
    recorder.fills(state.fills);
    auto all = journal->fills(since);
    if (!all) return state.fills;
    return of_accounts(std::move(*all), state);
}

}  // namespace

BrokerSession journal_session(BrokerSession guarded, std::shared_ptr<journal::Recorder> recorder) {
    // Every connect (a reconnect's too) settles what the journal does not know from the fresh
    // snapshot and the day's finished orders; fills made while no session was open are in them.
    // The finished orders go first: a final state tells more than a list pushed before it ended.
    const std::int64_t now = now_ms();
    std::vector<Fill> day_fills = record_fills(guarded.state, *recorder, now);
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
