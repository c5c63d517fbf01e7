#pragma once
// The command line of `journal [--since TIME] [--json|--csv]` and `fills [--json|--csv]`, for
// main.cpp: they read the order journal and never connect.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "journal_report.h"

namespace corvane::cli {

inline constexpr std::array<const char*, 2> kJournalCommandNames = {"journal", "fills"};

struct JournalCommands {
    CLI::App* journal = nullptr;
    CLI::App* fills = nullptr;
    std::string since;
    bool json = false;
    bool csv = false;

    void add_to(CLI::App& app) {
        journal = app.add_subcommand("journal", "Show the order journal: every order request and its outcome");
        journal->add_option("--since", since, "From this time (HH:MM, YYYY-MM-DD or YYYY-MM-DDTHH:MM; Z for UTC); "
                                              "default: today")
            ->type_name("TIME");
        fills = app.add_subcommand("fills", "Show today's fills with commissions from the order journal");
        for (CLI::App* sub : {journal, fills}) {
            CLI::Option* j = sub->add_flag("--json", json, "Print one JSON document instead of the table");
            CLI::Option* c = sub->add_flag("--csv", csv, "Print CSV instead of the table");
            j->excludes(c);
        }
    }

    // The exit status of the command that was given; nothing when neither was.
    std::optional<int> run(std::optional<std::string> config_path) const {
        const JournalFormat format = json ? JournalFormat::Json : csv ? JournalFormat::Csv : JournalFormat::Table;
        if (journal->parsed())
            return run_journal(std::move(config_path), since.empty() ? std::nullopt : std::optional(since), format);
        if (fills->parsed()) return run_fills(std::move(config_path), format);
        return std::nullopt;
    }
};

}  // namespace corvane::cli
