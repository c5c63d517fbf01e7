#pragma once
// The four one-shot reports, rendered from the connect-time state as the exact text that goes
// to standard output.

#include <string>

#include "state.h"

namespace corvane::cli {

std::string render_status(const AppState& state);
std::string render_positions(const AppState& state);
std::string render_orders(const AppState& state);
std::string render_accounts(const AppState& state);

}  // namespace corvane::cli
