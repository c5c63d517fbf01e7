#pragma once
// Runs a program (usually the built corvane-cli) as a child process with its standard output
// and standard error captured, for the end-to-end tests.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

struct CliRun {
    int status = -1;  // exit status, -1 when the child did not exit normally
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

// Runs argv (argv[0] looked up on PATH) with `env` applied; the two streams go through files
// in `dir` so that output of any size is captured without a reader thread.
inline CliRun run_captured(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                           const std::vector<EnvChange>& env = {}) {
    const std::filesystem::path out_path = dir / "stdout", err_path = dir / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(out_path.c_str(), "w", stdout) ||
            !std::freopen(err_path.c_str(), "w", stderr)) {
            ::_exit(126);
        }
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
    CliRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

}  // namespace corvane::testing
