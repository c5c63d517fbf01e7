#pragma once
// Runs ws_peer.js (the scripted `ws` server beside this file) as a child process for the
// WebSocket client tests: reads its port from the first line and lets a test wait for the
// lines it prints later.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::net::testing {

class WsPeerProcess {
public:
    explicit WsPeerProcess(std::vector<std::string> args = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string script = CORVANE_SOURCE_DIR "/core/tests/net/peers/ws_peer.js";
        const std::string modules = CORVANE_SOURCE_DIR "/sim/node_modules";
        std::vector<std::string> argv_text{"node", script};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child's environment is prepared here: after fork() only async-signal-safe calls
        // are safe in a threaded process, and setenv() is not one of them.
        std::string node_path = "NODE_PATH=" + modules;
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 10) != "NODE_PATH=") envp.push_back(*e);
        envp.push_back(node_path.data());
        envp.push_back(nullptr);

        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // The peer goes with the test process, even when that one dies of a signal.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], STDOUT_FILENO);
            execvpe("node", argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        const auto first = wait_for_line("PORT ", std::chrono::seconds(20));
        if (!first) throw std::runtime_error("ws_peer.js did not report its port");
        port_ = std::stoi(first->substr(5));
    }

    WsPeerProcess(const WsPeerProcess&) = delete;
    WsPeerProcess& operator=(const WsPeerProcess&) = delete;

    ~WsPeerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
    }

    int port() const { return port_; }

    std::string url(std::string_view path, std::string_view scheme = "ws") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // The next printed line that starts with `prefix` (earlier other lines are dropped),
    // or nothing when none comes within `timeout`.
    std::optional<std::string> wait_for_line(std::string_view prefix, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.starts_with(prefix)) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string buffer_;
};

}  // namespace corvane::net::testing
