#pragma once
// "[ws] ..." diagnostic lines of the DXtrade push channel: formatted only when the debug
// switch of dxtrade::types is on, written to standard error in one piece with its line break.

#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "dxtrade/types.h"

namespace corvane::dxtrade::types {

template <class... Args>
void debug_line(fmt::format_string<Args...> format, Args&&... args) {
    if (!debug_enabled()) return;
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace corvane::dxtrade::types
