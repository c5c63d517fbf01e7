#include "dxtrade/dxtrade.h"

namespace corvane::dxtrade {

// Placeholder until the DXtrade session lands.
Result<BrokerSession> connect(const Config&) {
    return std::unexpected(Error::config("DXtrade back end not built yet"));
}

}  // namespace corvane::dxtrade
