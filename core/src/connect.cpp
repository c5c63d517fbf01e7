#include "connect.h"

#include "dxtrade/dxtrade.h"
#include "ibkr/ibkr.h"

namespace corvane {

Result<BrokerSession> connect(const Config& config) {
    if (config.broker.broker_type == BrokerType::Ibkr) return ibkr::connect(config);
    return dxtrade::connect(config);
}

}  // namespace corvane
