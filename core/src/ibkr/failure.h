#pragma once
// The IBKR back end reports every failure of its own as a Config error carrying the text.

#include <string>
#include <utility>

#include "error.h"

namespace corvane::ibkr {

inline Error failure(std::string text) { return Error::config(std::move(text)); }

}  // namespace corvane::ibkr
