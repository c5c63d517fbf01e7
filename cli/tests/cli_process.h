#pragma once
// More ways to run the built corvane-cli in the end-to-end tests: on a terminal of its own (a
// pseudo-terminal, to answer its prompt as a person would), and in the background (watch, until
// a signal ends it).

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"

namespace corvane::testing {

struct TerminalRun {
    int status = -1;
    std::string screen;  // everything the program wrote to its terminal
};

// Runs argv on a pseudo-terminal (standard input, output and error); once `prompt_end` shows
// on it, types `answer` and a line end. The child is killed after `limit`.
inline TerminalRun run_on_terminal(const std::vector<std::string>& argv, const std::vector<EnvChange>& env,
                                   const std::string& prompt_end, const std::string& answer,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    TerminalRun run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) exec_with(argv, env);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool answered = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child closed its side
        run.screen.append(buf, static_cast<std::size_t>(n));
        if (!answered && run.screen.find(prompt_end) != std::string::npos) {
            const std::string line = answer + "\n";
            [[maybe_unused]] const ssize_t w = ::write(master, line.data(), line.size());
            answered = true;
        }
    }
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    run.status = wait_or_kill(pid, std::max(left, std::chrono::seconds(1)));
    ::close(master);
    return run;
}

// A child running in the background with its output in files, stdin from /dev/null.
class Background {
public:
    Background(const std::filesystem::path& dir, const std::vector<std::string>& argv,
               const std::vector<EnvChange>& env)
        : out_(dir / "bg-stdout"), err_(dir / "bg-stderr") {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            if (!std::freopen(out_.c_str(), "w", stdout) || !std::freopen(err_.c_str(), "w", stderr)) ::_exit(126);
            exec_with(argv, env);
        }
    }
    ~Background() {
        if (pid_ > 0) stop(SIGKILL);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

    // Sends `sig` and waits for the exit status (-1 for death by a signal or a kill after 10 s).
    int stop(int sig) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, sig);
        const int status = wait_or_kill(pid_, std::chrono::seconds(10));
        pid_ = -1;
        return status;
    }

    // Waits until the output holds `needle` `count` times.
    bool wait_for(const std::string& needle, int count, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = out();
            int seen = 0;
            for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++seen;
            if (seen >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits until `path` exists and is not empty.
    static bool wait_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_file(path).empty()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
};

}  // namespace corvane::testing
