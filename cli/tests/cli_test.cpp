// The built corvane-cli binary: command-line handling, configuration failures and the order of
// its messages, with HOME in a temporary folder. Runs that may touch the credential store run
// in a private user namespace, so they never see the real keyring entries.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../core/tests/support/refusing_port.h"
#include "../../core/tests/support/temp_dir.h"
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Outcome = corvane::testing::CliRun;
using corvane::testing::read_file;

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_ / "home";
        fs::create_directories(home_);
    }

    std::string write(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    // Runs argv with HOME set to the temporary home (or unset) and no XDG_CONFIG_HOME, capturing
    // both streams.
    Outcome exec(const std::vector<std::string>& argv, bool with_home = true) {
        return corvane::testing::run_captured(
            dir_, argv,
            {{"HOME", with_home ? std::optional(home_.string()) : std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}});
    }

    Outcome cli(std::vector<std::string> args, bool with_home = true) {
        args.insert(args.begin(), CORVANE_CLI_PATH);
        return exec(args, with_home);
    }

    // `script` runs under sh in a fresh user namespace (its own keyrings); $1 is the binary.
    Outcome in_namespace(const std::string& script, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {"unshare", "--user", "--map-root-user", "sh", "-c", script,
                                         "sh", CORVANE_CLI_PATH};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return exec(argv);
    }

    corvane::testing::TempDir tmp_{"corvane-cli"};
    // A 127.0.0.1 port with nothing listening, held for the whole test.
    const corvane::testing::RefusingPort refusing_{0};
    const fs::path& dir_ = tmp_.path();
    fs::path home_;
};

void expect_top_level_help(const std::string& text) {
    EXPECT_THAT(text, HasSubstr("Corvane Trader CLI"));
    // The subcommand is required, and the usage line says so.
    EXPECT_THAT(text, HasSubstr("Usage: corvane-cli [OPTIONS] SUBCOMMAND\n"));
    EXPECT_THAT(text, HasSubstr("-c,--config CONFIG"));
    EXPECT_THAT(text, HasSubstr("Path to config file"));
    EXPECT_THAT(text, HasSubstr("-V,--version"));
    // The subcommands with their help texts, in this order.
    const std::vector<std::pair<std::string, std::string>> subcommands = {
        {"status", "Connect and show account status"},
        {"positions", "Connect and show open positions"},
        {"orders", "Connect and show pending orders"},
        {"accounts", "Show accounts"},
        {"probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)"},
        {"help", ""},
    };
    std::size_t last = 0;
    for (const auto& [name, help] : subcommands) {
        const std::size_t at = text.find("\n  " + name + " ");
        ASSERT_NE(at, std::string::npos) << name << "\n" << text;
        EXPECT_GT(at, last) << name;
        last = at;
        const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        EXPECT_THAT(line, HasSubstr(help));
    }
}

TEST_F(CliTest, HelpGoesToStandardOutput) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
        SCOPED_TRACE(args.front());
        const Outcome r = cli(args);
        EXPECT_EQ(r.status, 0);
        expect_top_level_help(r.out);
        EXPECT_EQ(r.err, "");
    }
    const Outcome sub = cli({"help", "orders"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_THAT(sub.out, HasSubstr("Connect and show pending orders"));
    EXPECT_THAT(sub.out, HasSubstr("corvane-cli orders"));
    const Outcome via_flag = cli({"positions", "--help"});
    EXPECT_EQ(via_flag.status, 0);
    EXPECT_THAT(via_flag.out, HasSubstr("Connect and show open positions"));
    EXPECT_THAT(via_flag.out, HasSubstr("--json"));
    EXPECT_EQ(via_flag.out, cli({"help", "positions"}).out);
}

// Both programs of one build name the same commit.
// corvane-tui checks its terminal before anything else: here its standard input and output are
// pipes, so it says so and never reads the configuration nor connects.
TEST_F(CliTest, TerminalWithoutATerminalSaysSoBeforeConnecting) {
    const std::string config = write("t.toml", "[broker]\nbase_url = \"https://dx.example\"\n");
    const Outcome r = exec({CORVANE_TUI_PATH, "-c", config});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("corvane-tui needs a terminal: standard input and output are not a terminal"));
    EXPECT_THAT(r.err, Not(HasSubstr("Connecting to")));
}

// A word of the command line echoed in a usage error reaches the terminal escaped.
TEST_F(CliTest, UsageErrorsEchoOutsideTextEscaped) {
    for (const char* program : {CORVANE_CLI_PATH, CORVANE_TUI_PATH}) {
        SCOPED_TRACE(program);
        const Outcome r = exec({program, "--x\x1b]52;c;aGk=\x07"});
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("--x\\x1b]52;c;aGk=\\x07"));
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    }
    const Outcome help = exec({CORVANE_CLI_PATH, "help", "\x1b[2J"});
    EXPECT_EQ(help.status, 2);
    EXPECT_THAT(help.err, HasSubstr("'\\x1b[2J'"));
}

TEST_F(CliTest, VersionGoesToStandardOutput) {
    // The commit id is read when the binary is built, so it is the checkout's current one.
    const Outcome head = exec({"git", "-C", CORVANE_SOURCE_DIR, "rev-parse", "--short", "HEAD"});
    const std::pair<std::string, std::string> programs[] = {{"corvane-cli", CORVANE_CLI_PATH},
                                                            {"corvane-tui", CORVANE_TUI_PATH}};
    for (const auto& [name, path] : programs) {
        for (const char* flag : {"-V", "--version"}) {
            SCOPED_TRACE(name + " " + flag);
            const Outcome r = exec({path, flag});
            EXPECT_EQ(r.status, 0);
            EXPECT_THAT(r.out, StartsWith(name + " 0.5.27 ("));
            EXPECT_THAT(r.out, ::testing::EndsWith(")\n"));
            EXPECT_THAT(r.out, Not(HasSubstr("()"))) << "a commit id, never empty";
            EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
            EXPECT_EQ(r.err, "");
            if (head.status == 0) {
                EXPECT_EQ(r.out, name + " 0.5.27 (" + head.out.substr(0, head.out.size() - 1) + ")\n");
            }
        }
    }
}

TEST_F(CliTest, NoArgumentsPrintsHelpAsAUsageError) {
    const Outcome r = cli({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    expect_top_level_help(r.err);
}

TEST_F(CliTest, UsageErrorsEndWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string mention;
    };
    const std::vector<Case> cases = {
        {{"frobnicate"}, "frobnicate"},
        {{"--bogus", "status"}, "--bogus"},
        {{"-c", "x.toml"}, "subcommand"},
        {{"status", "extra"}, "extra"},
        {{"status", "-c", "x.toml"}, "-c"},
        {{"-c"}, "CONFIG"},
        {{"status", "orders"}, "orders"},
        {{"help", "nope"}, "nope"},
        {{"STATUS"}, "STATUS"},
        // --json belongs to the report subcommands.
        {{"--json", "status"}, "--json"},
        {{"probe-history", "--json"}, "--json"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.args.front() + (tc.args.size() > 1 ? " " + tc.args[1] : ""));
        const Outcome r = cli(tc.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr(tc.mention));
        EXPECT_THAT(r.err, Not(HasSubstr("Connecting to")));
    }
}

TEST_F(CliTest, ConfigurationFailuresEndWithStatusOne) {
    const std::string missing = (dir_ / "absent.toml").string();
    const std::string default_path = (home_ / ".config" / "corvane" / "config.toml").string();
    const std::string bad = write("bad.toml", "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"u\"\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool with_home;
        std::string expected_err_start;
        std::string mention;
    };
    // The line names the configuration once ("Error loading config: ..."), and a missing file
    // the example configuration's place.
    const std::string example = " Copy " + std::string(CORVANE_SOURCE_DIR) + "/config.example.toml to ";
    const std::vector<Case> cases = {
        {"given path missing", {"-c", missing, "positions"}, true,
         "Error loading config: Config file not found: " + missing + "." + example + missing + "\n", ""},
        {"default path missing", {"status"}, true,
         "Error loading config: Config file not found: " + default_path + "." + example + default_path + "\n", ""},
        {"no home", {"accounts"}, false, "Error loading config: Cannot determine home directory\n", ""},
        {"schema error", {"--config", bad, "orders"}, true, "Error loading config: Failed to parse " + bad + ": ",
         "IBKR"},
        {"json report, given path missing", {"-c", missing, "accounts", "--json"}, true,
         "Error loading config: Config file not found: " + missing + "." + example + missing + "\n", ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Outcome r = cli(tc.args, tc.with_home);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith(tc.expected_err_start));
        EXPECT_THAT(r.err, HasSubstr(tc.mention));
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

// First "Connecting to {base_url}...", last "Connection failed: {error}"; the back end's own
// diagnostic lines may come between.
void expect_connect_then_failure(const std::string& err, const std::string& base_url,
                                 const std::string& error_start) {
    EXPECT_THAT(err, StartsWith("Connecting to " + base_url + "...\n"));
    const std::size_t last = err.rfind('\n', err.size() - 2);
    ASSERT_NE(last, std::string::npos) << err;
    EXPECT_THAT(err.substr(last + 1), StartsWith("Connection failed: " + error_start)) << err;
    EXPECT_EQ(err.back(), '\n');
}

TEST_F(CliTest, ConnectingLinePrecedesTheConnectionFailure) {
    const std::string config = write(
        "ibkr.toml", fmt::format("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://ib.example/\"\n"
                                 "gateway_address = \"127.0.0.1:{}\"\n",
                                 refusing_.port()));
    const Outcome r = cli({"-c", config, "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The line names the address it connects to, not the display-only base_url.
    expect_connect_then_failure(r.err, "TWS / IB Gateway at 127.0.0.1:" + std::to_string(refusing_.port()),
                                "IO error: ");
}

// The DXtrade road reads the credential store, hence the private namespace.
TEST_F(CliTest, DxtradeIsTheDefaultBackEnd) {
    const std::string url = fmt::format("http://127.0.0.1:{}", refusing_.port());
    const std::string config = write("dx.toml", "[broker]\nbase_url = \"" + url + "\"\n");
    const Outcome r = in_namespace("exec \"$1\" -c \"$2\" positions", {config});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    expect_connect_then_failure(r.err, url, "");
}

// A first run moves plain-text credentials into the keyring and removes them from the file; a later
// process of the same user (here: keyctl) finds them there.
TEST_F(CliTest, FirstRunMovesCredentialsIntoTheKeyring) {
    const std::string url = fmt::format("http://127.0.0.1:{}", refusing_.port());
    const std::string config = write("dx.toml", "# comment\n[broker]\nbase_url = \"" + url +
                                                    "\"\nusername = \"dora\"\npassword = \"pa55\"\n");
    const Outcome r = in_namespace(
        "\"$1\" -c \"$2\" status; echo \"status=$?\"; "
        "keyctl session - sh -c '"
        "ring=$(keyctl get_persistent @s) && "
        "keyctl pipe $(keyctl search $ring user corvane:username) && echo && "
        "keyctl pipe $(keyctl search $ring user corvane:password) && echo' 2>/dev/null",
        {config});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "status=1\ndora\npa55\n") << r.err;
    // The file was readable by every user while it held the password: said first, by name.
    const std::string warning = "Warning: " + config +
                                " holds a password and is readable by every user (mode 0644); run chmod 600 " +
                                config + " and consider changing the password\n";
    ASSERT_THAT(r.err, StartsWith(warning));
    expect_connect_then_failure(r.err.substr(warning.size()), url, "");
    // Only the two credential lines went; the user's comment stays.
    EXPECT_EQ(read_file(config), "# comment\n[broker]\nbase_url = \"" + url + "\"\n");
}

}  // namespace
