#pragma once
// What corvane-cli does once its command line is parsed: load the configuration, connect
// through the configured back end and print the chosen report.

#include <optional>
#include <string>

namespace corvane::cli {

enum class Command { Status, Positions, Orders, Accounts, ProbeHistory };

// How a report is printed: the table for people, or one JSON document for scripts.
enum class Format { Table, Json };

// Returns the process exit status: 0 on success, 1 when the configuration cannot be loaded or
// the connection fails (the message is on standard error). Once connected, probe-history does
// not return: it ends the process itself, because its stream threads are still running.
int run(Command command, std::optional<std::string> config_path, Format format = Format::Table);

}  // namespace corvane::cli
