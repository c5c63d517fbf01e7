// corvane-cli: parses the command line and hands over to cli::run.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "git_commit.h"
#include "journal_commands.h"
#include "order_commands.h"
#include "run.h"
#include "util/no_dump.h"
#include "util/safe_text.h"
#include "watch.h"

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
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (topic == sub->get_name() && topic != "help") {
            std::cout << sub->help(app.get_name());
            return 0;
        }
    }
    for (const char* name : corvane::cli::kJournalCommandNames) {
        if (topic == name) {
            std::cout << app.get_subcommand(name)->help(app.get_name());
            return 0;
        }
    }
    std::cerr << "error: unrecognized subcommand '" << corvane::util::terminal_safe(topic) << "'\n"
              << "Run with --help for more information.\n";
    return kUsageError;
}

// ---- the trading commands: buy, sell, modify, cancel, close, watch ----

// What a parsed trading command runs, given the configuration path.
using Action = std::function<int(std::optional<std::string>)>;

// The option values of the trading commands, filled by the parser (one command per run).
struct TradingLine {
    corvane::cli::PlaceArgs place;
    corvane::cli::ModifyArgs modify;
    corvane::cli::CancelArgs cancel;
    corvane::cli::CloseArgs close;
    corvane::cli::OrderFlags flags;
    std::optional<std::string> modify_quantity;
    bool what_if = false;
    bool watch_json = false;
    std::vector<std::string> symbols;
};

// An option whose text is kept as given (checked by the command, which names it in its error).
CLI::Option* text_option(CLI::App* sub, const std::string& name, std::optional<std::string>& field,
                         const std::string& help, const std::string& type) {
    return sub->add_option_function<std::string>(name, [&field](const std::string& v) { field = v; }, help)
        ->type_name(type);
}

void add_send_flags(CLI::App* sub, corvane::cli::OrderFlags& flags) {
    sub->add_flag("--dry-run", flags.dry_run, "Print the request and the checks' verdict; send nothing");
    sub->add_flag("-y,--yes", flags.yes, "Send without asking (required when standard input is not a terminal)");
    sub->add_flag("--json", flags.json, "Print the outcome as one JSON document");
}

void add_place_command(CLI::App& app, TradingLine& line, Action& action, corvane::orders::Side side) {
    const bool buy = side == corvane::orders::Side::Buy;
    CLI::App* sub = app.add_subcommand(buy ? "buy" : "sell", buy ? "Place a buy order" : "Place a sell order");
    sub->add_option("QTY", line.place.quantity, "Quantity")->required();
    sub->add_option("SYMBOL", line.place.symbol, "Symbol")->required();
    text_option(sub, "--limit", line.place.limit, "Limit price (LIMIT; with --stop STOP_LIMIT; with a trail TRAIL_LIMIT)", "P");
    text_option(sub, "--stop", line.place.stop, "Stop price (STOP; with --limit STOP_LIMIT)", "P");
    CLI::Option* trail = text_option(sub, "--trail", line.place.trail, "Trailing stop by a price distance (TRAIL)", "AMOUNT");
    CLI::Option* trail_pct = text_option(sub, "--trail-pct", line.place.trail_pct, "Trailing stop by a percent (TRAIL)", "PCT");
    trail->excludes(trail_pct);
    text_option(sub, "--tif", line.place.tif, "Time in force: DAY (default), GTC, IOC, FOK", "TIF");
    text_option(sub, "--take-profit", line.place.take_profit, "Attach a take-profit LIMIT at this price", "P");
    text_option(sub, "--stop-loss", line.place.stop_loss, "Attach a stop-loss STOP at this price", "P");
    sub->add_flag("--outside-rth", line.place.outside_rth, "Allow filling outside regular trading hours");
    add_send_flags(sub, line.flags);
    text_option(sub, "--wait", line.flags.wait, "Wait up to this long for the fills; exit 0 only when filled", "SECONDS");
    sub->add_flag("--what-if", line.what_if, "Ask the margin and commission impact; place nothing (IBKR)");
    sub->callback([&line, &action, side] {
        line.place.side = side;
        action = [&line](std::optional<std::string> config) {
            if (line.what_if) return corvane::cli::run_what_if(std::move(config), line.place, line.flags.json);
            return corvane::cli::run_place(std::move(config), line.place, line.flags);
        };
    });
}

void add_trading_commands(CLI::App& app, TradingLine& line, Action& action) {
    using corvane::orders::Side;
    add_place_command(app, line, action, Side::Buy);
    add_place_command(app, line, action, Side::Sell);

    CLI::App* modify = app.add_subcommand("modify", "Change a working order");
    modify->add_option("ORDER_ID", line.modify.order_id, "The order's id (as `orders` lists it)")->required();
    text_option(modify, "--limit", line.modify.limit, "New limit price", "P");
    text_option(modify, "--stop", line.modify.stop, "New stop price", "P");
    text_option(modify, "--quantity", line.modify.quantity, "New quantity", "Q");
    add_send_flags(modify, line.flags);
    modify->callback([&line, &action] {
        action = [&line](std::optional<std::string> config) {
            return corvane::cli::run_modify(std::move(config), line.modify, line.flags);
        };
    });

    CLI::App* cancel = app.add_subcommand("cancel", "Cancel a working order, or all of this client's");
    text_option(cancel, "ORDER_ID", line.cancel.order_id, "The order's id (as `orders` lists it)", "ORDER_ID");
    cancel->add_flag("--all", line.cancel.all, "Every working order this client placed on the account");
    add_send_flags(cancel, line.flags);
    cancel->callback([&line, &action] {
        action = [&line](std::optional<std::string> config) {
            return corvane::cli::run_cancel(std::move(config), line.cancel, line.flags);
        };
    });

    CLI::App* close = app.add_subcommand("close", "Close a position, whole or in part");
    close->add_option("SYMBOL", line.close.symbol, "The position's symbol")->required();
    text_option(close, "--quantity", line.close.quantity, "Close this much of it (default: all)", "Q");
    add_send_flags(close, line.flags);
    close->callback([&line, &action] {
        action = [&line](std::optional<std::string> config) {
            return corvane::cli::run_close(std::move(config), line.close, line.flags);
        };
    });

    CLI::App* watch = app.add_subcommand("watch", "Stay connected and print one line per event until interrupted");
    watch->add_flag("--json", line.watch_json, "JSON Lines: one JSON object per line");
    watch->add_option("--symbols", line.symbols, "Also stream the quotes of these symbols")
        ->delimiter(',')
        ->type_name("A,B");
    watch->callback([&line, &action] {
        action = [&line](std::optional<std::string> config) {
            return corvane::cli::run_watch(std::move(config), line.watch_json, line.symbols);
        };
    });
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
    static TradingLine trading;  // bound by reference into the parser
    Action action;
    add_trading_commands(app, trading, action);
    corvane::cli::JournalCommands journal_commands;
    journal_commands.add_to(app);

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
        // An unknown word is echoed in the error: shown escaped, as any outside text.
        std::ostringstream errors;
        const int code = app.exit(e, std::cout, errors);  // help and version to stdout, errors to stderr
        std::cerr << corvane::util::terminal_safe(errors.str(), corvane::util::LineBreaks::Keep);
        return code == 0 ? 0 : kUsageError;
    }

    if (help->parsed()) return print_help(app, help_topics);
    std::optional<std::string> path;
    if (config_option->count() > 0) path = config_path;
    if (auto status = journal_commands.run(path)) return *status;
    if (action) return action(std::move(path));
    if (!command) {
        std::cerr << "A subcommand is required\nRun with --help for more information.\n";
        return kUsageError;
    }

    return corvane::cli::run(*command, std::move(path),
                             json ? corvane::cli::Format::Json : corvane::cli::Format::Table);
}
