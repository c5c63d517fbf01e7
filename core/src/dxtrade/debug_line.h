#pragma once
// "[ws] ..." diagnostic lines of the DXtrade push channel: formatted only when the debug
// switch of dxtrade::types is on, written through the diagnostic writer.

#include <utility>

#include "dxtrade/wire.h"
#include "util/diag.h"

namespace corvane::dxtrade::types {

template <class... Args>
void debug_line(fmt::format_string<Args...> format, Args&&... args) {
    if (debug_enabled()) util::diag(format, std::forward<Args>(args)...);
}

}  // namespace corvane::dxtrade::types
