#include "connect.h"

#include "dxtrade/dxtrade.h"
#include "ibkr/ibkr.h"
#include "orders/live_account_guard.h"

namespace corvane {

Result<BrokerSession> connect(const Config& config) {
    auto session = config.broker.broker_type == BrokerType::Ibkr ? ibkr::connect(config)
                                                                  : dxtrade::connect(config);
    if (!session) return session;
    // The connect checked the first account; the guard checks every switch after it.
    return orders::guard_live_accounts(std::move(*session), config.account.allow_live);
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
