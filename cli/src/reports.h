#pragma once
// The four one-shot reports, rendered from the connect-time state as the exact text that goes
// to standard output.

#include <optional>
#include <string>
#include <string_view>

#include "state.h"

namespace corvane::cli {

// `text`, or "?" when it is absent: how every report and the history probe show a missing text.
std::string_view or_unknown(const std::optional<std::string>& text);

std::string render_status(const AppState& state);
std::string render_positions(const AppState& state);
std::string render_orders(const AppState& state);
std::string render_accounts(const AppState& state);

}  // namespace corvane::cli
