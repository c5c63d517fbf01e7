#include "link_text.h"

#include <fmt/format.h>

#include "clock.h"

namespace corvane::tui {

std::string link_text(const events::LinkStatus& link, std::int64_t now_ms) {
    switch (link.phase) {
        case events::LinkPhase::Connected: return "Connected";
        case events::LinkPhase::Restored: return "Restored";
        case events::LinkPhase::Lost: {
            const std::string since = local_clock(link.since_ms);
            std::string text = "Lost since " + (since.empty() ? std::string("?") : since);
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
