#pragma once
// Test helper: turns the debug switch on for the whole test program (before any module reads
// it) and captures the diagnostic lines a piece of code writes to standard error.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::testing {

// Runs during static initialisation, before main and so before the first debug_enabled().
inline const bool kDebugSwitchOn = (::setenv("CORVANE_DEBUG", "1", 1), true);

// The lines written to standard error while `fn` runs that start with `prefix`.
template <class Fn>
std::vector<std::string> debug_lines(Fn&& fn, std::string_view prefix = "[ws]") {
    ::testing::internal::CaptureStderr();
    std::forward<Fn>(fn)();
    std::istringstream in(::testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) lines.push_back(line);
    return lines;
}

}  // namespace corvane::testing
