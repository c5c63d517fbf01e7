// The shell completions of corvane-cli: the bash one loaded into bash and asked what it offers
// for a table of command lines; the fish one likewise where fish is installed; the zsh one
// parsed where zsh is.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../core/tests/support/temp_dir.h"
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

const std::string kCompletions = std::string(CORVANE_SOURCE_DIR) + "/cli/completions/";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool have(const char* shell) {
    return std::system((std::string("command -v ") + shell + " >/dev/null 2>&1").c_str()) == 0;
}

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "conf" / "sub");
        std::ofstream(dir_ / "conf" / "a.toml") << "";
        std::ofstream(dir_ / "conf" / "b config.toml") << "";
    }

    // What the bash completion offers when the command line is `words`, the cursor in the last.
    // The program is the first word; its completion is loaded from its file.
    std::vector<std::string> bash(const std::vector<std::string>& words) {
        static const char* kScript =
            "source \"$0\" || exit 3\n"
            "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "\"$(complete -p \"$1\" | sed 's/.*-F \\([^ ]*\\).*/\\1/')\" 2>/dev/null\n"
            "for c in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$c\"; done\n";
        std::vector<std::string> argv = {"bash", "--norc", "-c", kScript, kCompletions + words.front() + ".bash"};
        argv.insert(argv.end(), words.begin(), words.end());
        const auto r = corvane::testing::run_captured(dir_, argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return lines(r.out);
    }

    corvane::testing::TempDir tmp_{"corvane-completion"};
    const fs::path& dir_ = tmp_.path();
};

TEST_F(Completion, BashOffersSubcommandsOptionsAndFiles) {
    const std::string conf = (dir_ / "conf").string() + "/";
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> offered;
    };
    const std::vector<Case> cases = {
        {{"corvane-cli", ""},
         {"status", "positions", "orders", "accounts", "probe-history", "buy", "sell", "modify", "cancel", "close",
          "watch", "journal", "fills", "help"}},
        {{"corvane-cli", "p"}, {"positions", "probe-history"}},
        {{"corvane-cli", "c"}, {"cancel", "close"}},
        // The order commands' options, the times in force, nothing for a price.
        {{"corvane-cli", "buy", "10", "AAPL", "--t"}, {"--trail", "--trail-pct", "--tif", "--take-profit"}},
        {{"corvane-cli", "sell", "--s"}, {"--stop", "--stop-loss"}},
        {{"corvane-cli", "sell", "--w"}, {"--wait", "--what-if"}},
        {{"corvane-cli", "buy", "--tif", ""}, {"DAY", "GTC", "IOC", "FOK"}},
        {{"corvane-cli", "buy", "--limit", ""}, {}},
        {{"corvane-cli", "modify", "7", "--"}, {"--limit", "--stop", "--quantity", "--dry-run", "--yes", "--json", "--help"}},
        {{"corvane-cli", "cancel", "--a"}, {"--all"}},
        {{"corvane-cli", "close", "AAPL", "--q"}, {"--quantity"}},
        {{"corvane-cli", "watch", "-"}, {"--json", "--symbols", "-h", "--help"}},
        {{"corvane-cli", "help", "w"}, {"watch"}},
        {{"corvane-cli", "journal", "-"}, {"--since", "--json", "--csv", "-h", "--help"}},
        {{"corvane-cli", "fills", "--"}, {"--json", "--csv", "--help"}},
        {{"corvane-cli", "help", "f"}, {"fills"}},
        {{"corvane-cli", "-"}, {"-c", "--config", "-h", "--help", "-V", "--version"}},
        {{"corvane-cli", "status", "-"}, {"--json", "-h", "--help"}},
        {{"corvane-cli", "accounts", ""}, {"--json", "-h", "--help"}},
        {{"corvane-cli", "probe-history", "-"}, {"-h", "--help"}},
        {{"corvane-cli", "help", "o"}, {"orders"}},
        // The value of -c is a file; after it, the subcommands again.
        {{"corvane-cli", "-c", conf}, {conf + "a.toml", conf + "b config.toml", conf + "sub"}},
        {{"corvane-cli", "--config", conf + "a"}, {conf + "a.toml"}},
        {{"corvane-cli", "--config", "=", conf + "a"}, {conf + "a.toml"}},
        {{"corvane-cli", "-c", "x.toml", "o"}, {"orders"}},
        {{"corvane-cli", "--config", "=", "x.toml", "orders", "--j"}, {"--json"}},
        // corvane-tui has options only.
        {{"corvane-tui", ""}, {"-c", "--config", "-h", "--help", "-V", "--version"}},
        {{"corvane-tui", "--v"}, {"--version"}},
        {{"corvane-tui", "-c", conf + "a"}, {conf + "a.toml"}},
        {{"corvane-tui", "--config", "=", conf + "b"}, {conf + "b config.toml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_THAT(bash(c.words), UnorderedElementsAreArray(c.offered));
    }
}

TEST_F(Completion, BashRegistersForTheProgram) {
    for (const char* program : {"corvane-cli", "corvane-tui"}) {
        const auto r = corvane::testing::run_captured(
            dir_, {"bash", "--norc", "-c", "source \"$0\" && complete -p \"$1\"",
                   kCompletions + program + ".bash", program});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string function = std::string("_") + program;
        std::replace(function.begin(), function.end(), '-', '_');
        EXPECT_EQ(r.out, "complete -F " + function + " " + program + "\n");
    }
}

TEST_F(Completion, Fish) {
    if (!have("fish")) GTEST_SKIP() << "fish is not installed";
    struct Case {
        std::string line;
        std::vector<std::string> offered;
    };
    const std::vector<Case> cases = {
        {"corvane-cli ord", {"orders"}},
        {"corvane-cli orders --j", {"--json"}},
        {"corvane-cli help pos", {"positions"}},
        {"corvane-tui --v", {"--version"}},
        {"corvane-tui --c", {"--config"}},
        {"corvane-cli wat", {"watch"}},
        {"corvane-cli cancel --a", {"--all"}},
        {"corvane-cli buy 10 AAPL --tif ", {"DAY", "FOK", "GTC", "IOC"}},  // fish sorts
        {"corvane-cli watch --sy", {"--symbols"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string program = c.line.substr(0, c.line.find(' '));
        const auto r = corvane::testing::run_captured(
            dir_, {"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2] | cut -f1",
                   kCompletions + program + ".fish", c.line});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(lines(r.out), ElementsAreArray(c.offered));
    }
}

TEST_F(Completion, ZshParses) {
    if (!have("zsh")) GTEST_SKIP() << "zsh is not installed";
    for (const char* file : {"_corvane-cli", "_corvane-tui"}) {
        const auto r = corvane::testing::run_captured(dir_, {"zsh", "-n", kCompletions + file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
