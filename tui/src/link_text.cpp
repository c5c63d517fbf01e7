#include "link_text.h"

#include <ctime>

#include <fmt/format.h>

namespace corvane::tui {

namespace {

std::string local_hms(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    if (ms <= 0 || !localtime_r(&seconds, &local)) return "?";
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

std::string link_text(const events::LinkStatus& link, std::int64_t now_ms) {
    switch (link.phase) {
        case events::LinkPhase::Connected: return "Connected";
        case events::LinkPhase::Restored: return "Restored";
        case events::LinkPhase::Lost: {
            std::string text = "Lost since " + local_hms(link.since_ms);
            if (!link.cause.empty()) text += ": " + link.cause;
            return text;
        }
        case events::LinkPhase::Reconnecting: {
            std::string text;
            if (!link.next_try_ms || *link.next_try_ms <= now_ms) {
                text = fmt::format("Reconnecting (attempt {}, trying now)", link.attempt);
            } else {
                // Whole seconds, rounded up: "in 0 s" would be a lie while a wait remains.
                const std::int64_t left = (*link.next_try_ms - now_ms + 999) / 1000;
                text = fmt::format("Reconnecting (attempt {}, next try in {} s)", link.attempt, left);
            }
            // The cause last: a narrow header cuts it, the message pane has it whole.
            if (!link.cause.empty()) text += ": " + link.cause;
            return text;
        }
    }
    return "?";
}

}  // namespace corvane::tui
