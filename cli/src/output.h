#pragma once
// Reports and dumps on standard output. A write that fails or stops short (a full disk, a closed
// pipe) is reported, so that a lost report never ends with status 0.

#include <expected>
#include <string>
#include <string_view>

namespace corvane::cli {

// Writes all of `text` to standard output; on failure, the operating system's reason.
std::expected<void, std::string> write_output(std::string_view text);

// The same, failing with the errno value (0 for a write that took nothing), for a caller that
// tells a reader gone (EPIPE) from a failure.
std::expected<void, int> write_stdout(std::string_view text);

// Writes "Failed to write output: {reason}" on standard error and returns exit status 1.
int output_failed(const std::string& reason);

}  // namespace corvane::cli
