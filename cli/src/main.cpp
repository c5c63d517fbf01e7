// corvane-cli: parses the command line and hands over to cli::run.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "git_commit.h"
#include "run.h"
#include "util/no_dump.h"
#include "util/safe_text.h"

namespace {

using corvane::cli::Command;

constexpr int kUsageError = 2;

struct SubcommandSpec {
    const char* name;
    const char* help;
    Command command;
    bool takes_json;  // the report subcommands print a JSON document with --json
};

constexpr SubcommandSpec kSubcommands[] = {
    {"status", "Connect and show account status", Command::Status, true},
    {"positions", "Connect and show open positions", Command::Positions, true},
    {"orders", "Connect and show pending orders", Command::Orders, true},
    {"accounts", "Show accounts", Command::Accounts, true},
    {"probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)",
     Command::ProbeHistory, false},
};

// The parser is told the subcommand is optional, so that a missing one is reported after parsing
// (an unknown word is then named as such); the usage line still shows it as required.
class UsageFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        if (const auto at = usage.find(" [SUBCOMMAND]"); at != std::string::npos) {
            usage.replace(at, 13, " SUBCOMMAND");
        }
        return usage;
    }
};

std::string top_level_help(const CLI::App& app) {
    // App::help() would describe the selected subcommand instead once one is parsed.
    return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

// `help [COMMAND]`: the program's help, or that of the named subcommand, on standard output.
int print_help(const CLI::App& app, const std::vector<std::string>& topics) {
    if (topics.empty()) {
        std::cout << top_level_help(app);
        return 0;
    }
    const std::string& topic = topics.front();
    for (const SubcommandSpec& spec : kSubcommands) {
        if (topic == spec.name) {
            std::cout << app.get_subcommand(spec.name)->help(app.get_name());
            return 0;
        }
    }
    std::cerr << "error: unrecognized subcommand '" << corvane::util::terminal_safe(topic) << "'\n"
              << "Run with --help for more information.\n";
    return kUsageError;
}

// A descriptor 0, 1 or 2 that the caller closed would be handed to the next file or socket the
// program opens, and diagnostics or the report would then be written into it. Each closed one
// gets /dev/null (open takes the lowest free number, so they fill in order). Standard output gets
// it read-only: a report written to a closed output must fail the run, not vanish with exit 0.
// A reader that goes away must end a write with EPIPE, not the process.
void guard_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    // The configuration may hold the password, and the login's session cookies follow.
    corvane::util::keep_out_of_dumps();
    guard_standard_streams();
    CLI::App app{"Corvane Trader CLI", "corvane-cli"};
    app.formatter(std::make_shared<UsageFormatter>());
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version",
                         std::string("corvane-cli " CORVANE_VERSION " (" CORVANE_GIT_COMMIT ")"),
                         "Print version");

    std::string config_path;
    CLI::Option* config_option =
        app.add_option("-c,--config", config_path, "Path to config file")->type_name("CONFIG");

    std::optional<Command> command;
    bool json = false;
    for (const SubcommandSpec& spec : kSubcommands) {
        CLI::App* sub = app.add_subcommand(spec.name, spec.help);
        sub->callback([&command, &spec] { command = spec.command; });
        if (spec.takes_json) sub->add_flag("--json", json, "Print one JSON document instead of the table");
    }
    std::vector<std::string> help_topics;
    CLI::App* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("COMMAND", help_topics, "Subcommand to describe")->expected(0, 1);
    // At most one here; a missing one is reported after parsing, so that an unknown word is
    // named as such rather than reported as a missing subcommand.
    app.require_subcommand(0, 1);

    if (argc <= 1) {
        std::cerr << top_level_help(app);
        return kUsageError;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);  // help and version to stdout, errors to stderr
        return code == 0 ? 0 : kUsageError;
    }

    if (help->parsed()) return print_help(app, help_topics);
    if (!command) {
        std::cerr << "A subcommand is required\nRun with --help for more information.\n";
        return kUsageError;
    }

    std::optional<std::string> path;
    if (config_option->count() > 0) path = config_path;
    return corvane::cli::run(*command, std::move(path),
                             json ? corvane::cli::Format::Json : corvane::cli::Format::Table);
}
