// The terminal check before the login: each way a terminal cannot show the screen is named with
// its value; a usable one passes.

#include "terminal_check.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::tui {
namespace {

using ::testing::HasSubstr;

TEST(TerminalCheck, NamesWhatIsWrong) {
    struct Case {
        const char* name;
        TerminalFacts facts;
        std::vector<std::string> mentions;  // empty: no problem
    };
    const auto facts = [](bool in, bool out, std::optional<std::string> term, bool known) {
        TerminalFacts f;
        f.stdin_is_tty = in;
        f.stdout_is_tty = out;
        f.term = std::move(term);
        f.term_known = known;
        return f;
    };
    const std::vector<Case> cases = {
        {"usable", facts(true, true, "xterm-256color", true), {}},
        {"stdin a pipe", facts(false, true, "xterm", true), {"standard input is not a terminal"}},
        {"stdout a file", facts(true, false, "xterm", true), {"standard output is not a terminal"}},
        {"neither", facts(false, false, std::nullopt, false), {"standard input and output are not a terminal"}},
        {"TERM unset", facts(true, true, std::nullopt, false), {"TERM is not set"}},
        {"TERM empty", facts(true, true, "", false), {"TERM is empty"}},
        {"dumb", facts(true, true, "dumb", true), {"TERM=dumb", "no cursor control"}},
        {"unknown", facts(true, true, "vt9000", false), {"TERM=vt9000", "terminfo database has no entry"}},
        {"hostile TERM shown escaped", facts(true, true, "x\x1b]0;t\x07", false), {"TERM=x\\x1b]0;t\\x07"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problem = terminal_problem(c.facts);
        if (c.mentions.empty()) {
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        ASSERT_TRUE(problem);
        for (const std::string& m : c.mentions) EXPECT_THAT(*problem, HasSubstr(m));
        EXPECT_EQ(problem->find('\x1b'), std::string::npos);
    }
}

}  // namespace
}  // namespace corvane::tui
