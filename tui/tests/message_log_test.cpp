// The message pane's log: bounded, newest last, copied to the debug log with a timestamp.

#include <clocale>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "draw.h"
#include "message_log.h"

namespace corvane::tui {
namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MessageLog, KeepsTheNewestLinesUpToItsCapacity) {
    MessageLog log(3);
    const auto v0 = log.version();
    for (const char* line : {"one", "two", "three", "four"}) log.add(line);
    EXPECT_EQ(log.version(), v0 + 4);
    const auto lines = log.newest(10);
    ASSERT_EQ(lines.size(), 3u);
    const std::regex clock_prefix(R"(\d\d:\d\d:\d\d (two|three|four))");
    EXPECT_TRUE(std::regex_match(lines[0], clock_prefix)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" two"));
    EXPECT_TRUE(lines[2].ends_with(" four"));
    ASSERT_EQ(log.newest(1).size(), 1u);
    EXPECT_TRUE(log.newest(1)[0].ends_with(" four"));
}

TEST(MessageLog, DebugLogAppendsEveryLineWithATimestamp) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("corvane-tui-log-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    {
        std::ofstream(path) << "earlier run\n";
        MessageLog log(1);  // the file keeps what the pane drops
        ASSERT_EQ(log.open_debug_log(path.string()), std::nullopt);
        log.add("[order] POST http://127.0.0.1/api/orders/single (order)");
        log.add("second");
    }
    const std::string text = read_all(path);
    const std::regex expected(
        "earlier run\n"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[order\] POST http://127\.0\.0\.1/api/orders/single \(order\)
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} second
)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    std::filesystem::remove(path);
}

TEST(MessageLog, DebugLogIsTheOwnersAndHoldsNoControlBytes) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("corvane-tui-mode-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    {
        const mode_t old_mask = ::umask(0022);
        MessageLog log;
        ASSERT_EQ(log.open_debug_log(path.string()), std::nullopt);
        ::umask(old_mask);
        log.add("rejected: \x1b]52;c;aGk=\x07\x1b[2J\xc2\x9b" "0m");
        EXPECT_TRUE(log.newest(1)[0].ends_with(" rejected: \\x1b]52;c;aGk=\\x07\\x1b[2J\\u009b0m"))
            << log.newest(1)[0];
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = read_all(path);
    EXPECT_TRUE(text.ends_with(" rejected: \\x1b]52;c;aGk=\\x07\\x1b[2J\\u009b0m\n")) << text;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || byte == '\n') << int(byte);
    }
    std::filesystem::remove(path);
}

TEST(MessageLog, ScrollBackAndSearch) {
    MessageLog log;
    for (const char* line : {"placing AAPL", "order 1 filled", "AAPL: position 100 → 103", "quote", "Order 2 FILLED"})
        log.add(line);
    EXPECT_EQ(log.size(), 5u);
    const auto middle = log.lines(1, 2);
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_TRUE(middle[0].ends_with(" order 1 filled"));
    EXPECT_TRUE(log.lines(4, 10).size() == 1 && log.lines(5, 1).empty());

    const struct {
        const char* text;
        std::size_t from;
        bool backward;
        std::optional<std::size_t> hit;
    } cases[] = {
        {"filled", 5, true, 4},        // from the end: the newest, whatever its case
        {"filled", 4, true, 1},        // the next older one
        {"filled", 1, true, 4},        // wraps around
        {"aapl", 0, false, 2},         // forward, past the start line
        {"nowhere", 3, true, std::nullopt},
        {"", 3, true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(log.find(c.text, c.from, c.backward), c.hit) << c.text << " " << c.from;
}

TEST(Wrap, LongLinesBreakAtBlanksByDisplayWidth) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const struct {
        std::string text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"short", 10, {"short"}},
        {"one two three four", 9, {"one two", "three", "four"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"株式会社株式", 5, {"株式", "会社", "株式"}},
        {"", 5, {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap(c.text, c.width), c.lines) << c.text;
}

TEST(MessageLog, UnopenableDebugLogSaysWhy) {
    MessageLog log;
    const auto problem = log.open_debug_log("/nonexistent-dir/corvane.log");
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, "No such file or directory");
}

}  // namespace
}  // namespace corvane::tui
