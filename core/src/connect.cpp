#include "connect.h"

#include "dxtrade/dxtrade.h"
#include "ibkr/ibkr.h"
#include "journal/journaling_handle.h"
#include "orders/live_account_guard.h"

namespace corvane {

Result<BrokerSession> connect(const Config& config) {
    auto session = config.broker.broker_type == BrokerType::Ibkr ? ibkr::connect(config)
                                                                  : dxtrade::connect(config);
    if (!session) return session;
    // The connect checked the first account; the guard checks every switch after it.
    BrokerSession guarded = orders::guard_live_accounts(std::move(*session), config.account.allow_live);
    // Outermost, so that what the guard refuses is recorded too.
    return journal::journal_orders(std::move(guarded), journal::Recorder::for_config(config.journal));
}

}  // namespace corvane
