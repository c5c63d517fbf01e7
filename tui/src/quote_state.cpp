#include "quote_state.h"

#include "events.h"

namespace corvane::tui {

std::string quote_state_text(const events::QuoteStatus* status) {
    if (!status) return "";
    std::string text = status->feed ? std::string(quote_feed_text(*status->feed)) : "";
    if (status->problem) text += (text.empty() ? "" : ": ") + *status->problem;
    return text;
}

}  // namespace corvane::tui
