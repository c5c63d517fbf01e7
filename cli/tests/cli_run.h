#pragma once
// Runs a program (usually the built corvane-cli) as a child process with its standard output
// and standard error captured, for the end-to-end tests.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::testing {

struct CliRun {
    int status = -1;  // exit status, -1 when the child did not exit normally or was killed
    std::string out;
    std::string err;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An environment change for the child: a value sets the variable, nullopt removes it.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// The child's exit status, or -1 when it ended by a signal or was killed after `limit`.
inline int wait_or_kill(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// In a forked child: applies `env` and runs argv (argv[0] looked up on PATH); never returns.
// The order journal goes under the run's own HOME: a journal shared with other runs would
// reconcile their orders too.
[[noreturn]] inline void exec_with(const std::vector<std::string>& argv, const std::vector<EnvChange>& env) {
    ::unsetenv("XDG_STATE_HOME");
    for (const auto& [name, value] : env) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Runs argv (argv[0] looked up on PATH) with `env` applied; the two streams go through files
// in `dir` so that output of any size is captured without a reader thread. A child still
// running after `limit` is killed, so that a hang fails the test with its output. With `input`,
// standard input is a pipe that carries it and then ends (a script's, never a terminal).
inline CliRun run_captured(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                           const std::vector<EnvChange>& env = {},
                           std::chrono::seconds limit = std::chrono::seconds(90),
                           const std::optional<std::string>& input = std::nullopt) {
    const std::filesystem::path out_path = dir / "stdout", err_path = dir / "stderr";
    int in_pipe[2] = {-1, -1};
    if (input && ::pipe(in_pipe) != 0) return CliRun{};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (input) {
            ::dup2(in_pipe[0], STDIN_FILENO);
            ::close(in_pipe[0]);
            ::close(in_pipe[1]);
        }
        if (!std::freopen(out_path.c_str(), "w", stdout) ||
            !std::freopen(err_path.c_str(), "w", stderr)) {
            ::_exit(126);
        }
        exec_with(argv, env);
    }
    if (input) {
        ::close(in_pipe[0]);
        std::signal(SIGPIPE, SIG_IGN);  // a child that exits unread must not end the test
        // Small inputs only: the pipe's buffer takes them before the child reads.
        [[maybe_unused]] const ssize_t n = ::write(in_pipe[1], input->data(), input->size());
        ::close(in_pipe[1]);
    }
    CliRun run;
    if (pid > 0) run.status = wait_or_kill(pid, limit);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

}  // namespace corvane::testing
