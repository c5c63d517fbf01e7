#include "history_window.h"

#include <ctime>
#include <stdexcept>

#include <date/tz.h>
#include <fmt/format.h>

namespace corvane {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

struct LocalParts {
    std::tm tm{};
    long subsecond_ns = 0;
};

LocalParts to_local(std::chrono::sys_time<nanoseconds> now) {
    const auto whole = std::chrono::floor<seconds>(now);
    LocalParts parts;
    parts.subsecond_ns = static_cast<long>((now - whole).count());
    const std::time_t t = static_cast<std::time_t>(whole.time_since_epoch().count());
    ::localtime_r(&t, &parts.tm);
    return parts;
}

std::string fraction_text(long ns) {
    if (ns == 0) return {};
    if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
    if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
    return fmt::format(".{:09}", ns);
}

std::string offset_text(long offset_seconds) {
    const char sign = offset_seconds < 0 ? '-' : '+';
    const long magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    std::string text = fmt::format("{}{:02}:{:02}", sign, magnitude / 3600, magnitude / 60 % 60);
    if (magnitude % 60 != 0) text += fmt::format(":{:02}", magnitude % 60);
    return text;
}

}  // namespace

std::string format_local_instant(std::chrono::sys_time<nanoseconds> now) {
    const LocalParts local = to_local(now);
    const std::tm& tm = local.tm;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} {}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       fraction_text(local.subsecond_ns), offset_text(tm.tm_gmtoff));
}

Result<HistoryWindow> history_window(std::chrono::system_clock::time_point now) {
    const auto now_ns = std::chrono::time_point_cast<nanoseconds>(now);
    const std::tm local = to_local(now_ns).tm;
    const date::local_days today{date::year{local.tm_year + 1900} /
                                 static_cast<unsigned>(local.tm_mon + 1) /
                                 static_cast<unsigned>(local.tm_mday)};

    const date::time_zone* new_york = nullptr;
    try {
        new_york = date::locate_zone("America/New_York");
    } catch (const std::runtime_error& e) {
        return std::unexpected(Error::io(fmt::format("time zone America/New_York: {}", e.what())));
    }
    // New York changes its clocks at 02:00, so local midnight is never skipped or repeated.
    const date::zoned_seconds midnight{new_york, date::local_seconds{today}, date::choose::earliest};

    HistoryWindow window;
    window.from_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         midnight.get_sys_time().time_since_epoch())
                         .count();
    window.to_ms = std::chrono::floor<std::chrono::milliseconds>(now_ns).time_since_epoch().count();
    window.midnight_text = date::format("%Y-%m-%d %H:%M:%S %Z", midnight);
    window.now_text = format_local_instant(now_ns);
    return window;
}

}  // namespace corvane
