#pragma once
// `watch`: stays connected through the reconnecting layer and writes one line per event until
// SIGINT or SIGTERM (exit 0). A reader that goes away (a broken pipe) ends it quietly. It never
// trades: no order request is made.

#include <optional>
#include <string>
#include <vector>

namespace corvane::cli {

// Does not return once connected: the layer's threads end with the process.
int run_watch(std::optional<std::string> config_path, bool json, const std::vector<std::string>& symbols);

}  // namespace corvane::cli
