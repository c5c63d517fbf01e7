#include "ibkr/ibkr.h"

namespace corvane::ibkr {

// Placeholder until the TWS-backed connect lands.
Result<BrokerSession> connect(const Config&) {
    return std::unexpected(Error::config("IBKR back end not built yet"));
}

}  // namespace corvane::ibkr
