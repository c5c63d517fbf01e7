#pragma once
// `corvane-cli journal` and `corvane-cli fills`: what the order journal holds, as a table, CSV
// or one JSON document on standard output. Neither connects to the broker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "journal/records.h"
#include "types.h"

namespace corvane::cli {

enum class JournalFormat { Table, Csv, Json };

// --since: "HH:MM[:SS]" (today), "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS]", in local time, or with
// a trailing "Z" in UTC. Absent: since local midnight. An error text for anything else.
std::expected<std::int64_t, std::string> parse_since(std::optional<std::string_view> text, std::int64_t now_ms);

// Oldest first, each entry with its outcomes.
std::string render_journal(const std::vector<journal::Entry>& entries, JournalFormat format);
// In the order given (the journal gives newest first).
std::string render_fills(const std::vector<Fill>& fills, JournalFormat format);

// Loads the configuration, opens its journal and prints the report: 0, or 1 with the reason on
// standard error (2 for a --since that does not parse).
int run_journal(std::optional<std::string> config_path, std::optional<std::string> since, JournalFormat format);
int run_fills(std::optional<std::string> config_path, JournalFormat format);

}  // namespace corvane::cli
