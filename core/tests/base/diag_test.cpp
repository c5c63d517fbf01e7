// The diagnostic writer: survives a closed or full standard error, hands a redirected sink whole
// lines, and keeps lines of concurrent writers whole on standard error.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/diag.h"

namespace {

using corvane::util::diag;
using corvane::util::diag_write;
using corvane::util::set_diag_sink;

// Points descriptor 2 at `fd` (or closes it for -1) for the life of the object.
class StderrSwap {
public:
    // Duplicates the current standard error before touching descriptor 2, since after the close or
    // dup2 below the original could no longer be reached. The swap acts on the whole process, so
    // writes of other threads are redirected as well. The caller keeps ownership of `fd`: dup2
    // makes a second descriptor for the same file, and the tests close their own one afterwards.
    explicit StderrSwap(int fd) : saved_(::dup(STDERR_FILENO)) {
        if (fd < 0) {
            ::close(STDERR_FILENO);
        } else {
            ::dup2(fd, STDERR_FILENO);
        }
    }
    // dup2 replaces whatever stands at descriptor 2 and also works when 2 is closed, so both forms
    // of the constructor are undone the same way. The saved copy can then be closed, because
    // descriptor 2 keeps the original open.
    ~StderrSwap() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same `saved_` a second time, and by then that number
    // might belong to another open file.
    StderrSwap(const StderrSwap&) = delete;
    StderrSwap& operator=(const StderrSwap&) = delete;

private:
    int saved_;
};

// There is no expectation after the writes: the test passes if the process is still running after
// each failed write.
TEST(Diag, ClosedOrFullStandardErrorLosesTheLineOnly) {
    // On Linux /dev/full opens normally but fails writes with ENOSPC, like a full disk.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);  // a pipe without reader: EPIPE (SIGPIPE is ignored by the test below)
    ::signal(SIGPIPE, SIG_IGN);
    // Each round has a different write error: EBADF for the closed descriptor, ENOSPC for the full
    // device, EPIPE for the pipe.
    for (const int fd : {-1, full, pipe_fds[1]}) {
        SCOPED_TRACE(fd);
        StderrSwap swap(fd);
        diag("Connecting to {}...", "https://example.test");
        diag_write("[order] a line");
    }
    ::close(full);
    ::close(pipe_fds[1]);
}

TEST(Diag, SinkReceivesWholeLinesUntilReset) {
    std::vector<std::string> lines;
    // The sink holds a reference to `lines`, so it must be reset before `lines` goes out of scope.
    // The view is copied into a string of its own, so the check does not depend on how long the
    // viewed bytes live.
    set_diag_sink([&lines](std::string_view line) { lines.emplace_back(line); });
    diag("[ws] Got message type={} accountId={}", "ACCOUNTS", 7);
    diag_write("second");
    set_diag_sink({});
    // The sink gets its lines without a newline, while "third" below reaches the file with one
    // appended.
    EXPECT_EQ(lines, (std::vector<std::string>{"[ws] Got message type=ACCOUNTS accountId=7", "second"}));

    // After the reset the lines go to standard error again, the sink sees nothing.
    corvane::testing::TempDir dir{"corvane-diag"};
    const std::string path = (dir.path() / "err").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
        // The inner block restores standard error before the expectations run, so a failure
        // message cannot land in the file under test.
        StderrSwap swap(fd);
        diag_write("third");
    }
    ::close(fd);
    EXPECT_EQ(lines.size(), 2u);
    char buf[64] = {};
    const int in = ::open(path.c_str(), O_RDONLY);
    const ssize_t n = ::read(in, buf, sizeof buf);
    ::close(in);
    // A failed read returns -1, which would turn into a huge length when cast. It counts as empty
    // text here, so the comparison fails plainly.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "third\n");
}

TEST(Diag, ControlSequencesOfAServerTextReachNoOneRaw) {
    std::vector<std::string> lines;
    set_diag_sink([&lines](std::string_view line) { lines.emplace_back(line); });
    // The literal is split before "0m" because a hex escape takes in every hex digit after it, and
    // \x9b would swallow the 0. The bytes c2 9b are the UTF-8 form of the control U+009B, and ff
    // can occur in no valid UTF-8 text.
    diag("HTTP 500 from {}: {}", "https://dx.test", "\x1b]52;c;aGk=\x07\x1b[2J\xc2\x9b" "0m\xff");
    set_diag_sink({});

    corvane::testing::TempDir dir{"corvane-diag"};
    const std::string path = (dir.path() / "err").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
        StderrSwap swap(fd);
        diag_write("line one\nline two\r\x1b[A");
    }
    ::close(fd);
    char buf[128] = {};
    const int in = ::open(path.c_str(), O_RDONLY);
    const ssize_t n = ::read(in, buf, sizeof buf);
    ::close(in);

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "HTTP 500 from https://dx.test: \\x1b]52;c;aGk=\\x07\\x1b[2J\\u009b0m\xef\xbf\xbd"}));
    // The inner newline stays, so one call can write two lines, whereas the carriage return and
    // ESC come out as visible \x0d and \x1b.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "line one\nline two\\x0d\\x1b[A\n");
}

TEST(Diag, ConcurrentWritersKeepLinesWhole) {
    corvane::testing::TempDir dir{"corvane-diag"};
    const std::string path = (dir.path() / "err").string();
    // With O_APPEND each write lands at the current end of the file, so writers cannot overwrite
    // each other and a broken line shows up as mixed text.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    constexpr int kThreads = 4, kLines = 500;
    {
        StderrSwap swap(fd);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                // Long lines, so that an unlocked writer would be cut into several writes.
                const std::string body(3000, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) diag("[t{}] {}", t, body);
            });
        }
        // The joins must come before `swap` is destroyed, or late lines would go to the real
        // standard error and be missing from the count.
        for (auto& th : threads) th.join();
    }
    ::close(fd);
    std::string text;
    {
        const int in = ::open(path.c_str(), O_RDONLY);
        char buf[65536];
        ssize_t n;
        while ((n = ::read(in, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        ::close(in);
    }
    std::map<int, int> per_thread;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Stops the test at a last line without newline. Going on would compute npos + 1, which
        // wraps to 0 and restarts the loop from the beginning.
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // "[t0] " has 5 characters and the body 3000. The assertion also guarantees that line[2]
        // exists; that one digit is enough for the thread number as long as there are at most ten
        // threads.
        ASSERT_EQ(line.size(), 3005u) << line.substr(0, 40);
        const int t = line[2] - '0';
        EXPECT_EQ(line, "[t" + std::to_string(t) + "] " + std::string(3000, static_cast<char>('a' + t)));
        ++per_thread[t];
    }
    // A thread whose lines are all missing gets a fresh 0 from the map's operator[], which fails
    // against 500.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_thread[t], kLines) << t;
}

}  // namespace
