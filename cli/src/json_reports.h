#pragma once
// The four reports as JSON documents for scripts (`--json`): every field the tables show and the
// ones they leave out, numbers at full precision, times in ISO 8601 UTC. The key names are part
// of the program's interface (README, corvane-cli(1)); add keys, never rename or drop one.

#include <cstdint>
#include <optional>
#include <string>

#include "state.h"

namespace corvane::cli {

std::string render_status_json(const AppState& state);
std::string render_positions_json(const AppState& state);
std::string render_orders_json(const AppState& state);
std::string render_accounts_json(const AppState& state);

// Milliseconds since the epoch as "YYYY-MM-DDTHH:MM:SS.mmmZ"; nullopt outside the calendar range.
std::optional<std::string> iso_utc_millis(std::int64_t ms);

}  // namespace corvane::cli
