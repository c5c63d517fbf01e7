#include "connect.h"

#include <chrono>

#include "dxtrade/dxtrade.h"
#include "ibkr/ibkr.h"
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

Result<BrokerSession> connect(const Config& config) {
    auto session = config.broker.broker_type == BrokerType::Ibkr ? ibkr::connect(config)
                                                                  : dxtrade::connect(config);
    if (!session) return session;
    // The connect checked the first account; the guard checks every switch after it.
    BrokerSession guarded = orders::guard_live_accounts(std::move(*session), config.account.allow_live);
    auto recorder = journal::Recorder::for_config(config.journal);
    // Every connect (a reconnect's too) settles what the journal does not know from the fresh
    // snapshot; fills made while no session was open are in it.
    recorder->fills(guarded.state.fills);
    std::vector<Order> listed = guarded.state.orders;
    listed.insert(listed.end(), guarded.finished_orders.begin(), guarded.finished_orders.end());
    journal::reconcile(*recorder, guarded.handle->broker_name(), listed, guarded.state.fills, now_ms());
    // Outermost, so that what the guard refuses is recorded too.
    return journal::journal_orders(std::move(guarded), std::move(recorder));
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
