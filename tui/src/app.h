#pragma once
// corvane-tui once its command line is parsed: load the configuration, connect, start the
// stream, run the screen until the trader quits.

#include <optional>
#include <string>

namespace corvane::tui {

// The exit status: 1 when the configuration cannot be loaded, the connection fails or the
// terminal cannot be set up (the message is on standard error). Once the screen ran, it ends
// the process itself: the stream threads are still running.
int run_app(std::optional<std::string> config_path);

}  // namespace corvane::tui
