#pragma once
// DXtrade back end: browser-like REST session plus the Atmosphere push channel.

#include "broker.h"
#include "config.h"

namespace corvane::dxtrade {

Result<BrokerSession> connect(const Config& config);

}  // namespace corvane::dxtrade
