#include "clock.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace corvane::tui {

Now now() {
    using namespace std::chrono;
    return {duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(),
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()};
}

std::string local_clock(std::int64_t wall_ms) {
    if (wall_ms <= 0) return "";
    const std::time_t seconds = static_cast<std::time_t>(wall_ms / 1000);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return "";
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

std::string age_text(std::int64_t ms) {
    const std::int64_t s = ms < 0 ? 0 : ms / 1000;
    if (s < 120) return fmt::format("{} s", s);
    if (s < 2 * 3600) return fmt::format("{} min", s / 60);
    return fmt::format("{} h", s / 3600);
}

}  // namespace corvane::tui
