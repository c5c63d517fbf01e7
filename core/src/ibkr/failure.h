#pragma once
// The IBKR back end's own failures: a request TWS did not answer, answered with an error or
// could not be sent is a Broker error carrying the text. Failures with a kind of their own (a
// link that is down, a socket that failed) use that kind at their site instead.

#include <string>
#include <utility>

#include "error.h"

namespace corvane::ibkr {

inline Error failure(std::string text) { return Error::broker(std::move(text)); }

}  // namespace corvane::ibkr
