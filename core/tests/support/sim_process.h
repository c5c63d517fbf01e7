#pragma once
// A Node.js simulator (sim/*/server.js) run as a child process for one test: the scenario goes
// into a fresh temporary folder, the port comes from the simulator's "LISTENING <port>" line,
// and the process is stopped and the folder removed on destruction.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef CORVANE_SOURCE_DIR
#error "sim_process.h needs CORVANE_SOURCE_DIR (set by the test build)"
#endif

namespace corvane::testing {

class SimProcess {
public:
    // `server` is relative to the repository (e.g. "sim/tws/server.js"); the simulator gets
    // --scenario and --record paths in the temporary folder, then `extra_args`.
    static std::expected<std::unique_ptr<SimProcess>, std::string> start(
        std::string_view server, std::string_view scenario_json, std::string_view record_name,
        const std::vector<std::string>& extra_args, std::chrono::milliseconds startup_timeout) {
        std::unique_ptr<SimProcess> sim(new SimProcess());
        if (auto made = sim->make_dir(); !made) return std::unexpected(made.error());
        sim->record_path_ = sim->dir_ + "/" + std::string(record_name);
        {
            std::ofstream out(sim->scenario_path(), std::ios::binary);
            out << scenario_json;
            if (!out) return std::unexpected("cannot write " + sim->scenario_path());
        }
        std::vector<std::string> args = {"node", std::string(CORVANE_SOURCE_DIR) + "/" + std::string(server),
                                         "--scenario", sim->scenario_path(), "--record",
                                         sim->record_path_};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        if (auto spawned = sim->spawn(args); !spawned) return std::unexpected(spawned.error());
        if (auto port = sim->read_port(startup_timeout); !port) return std::unexpected(port.error());
        return sim;
    }

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() {
        stop();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    int port() const { return port_; }
    // The temporary folder (free for the test's own files: certificates, configs).
    const std::string& dir() const { return dir_; }
    std::string scenario_path() const { return dir_ + "/scenario.json"; }
    const std::string& record_path() const { return record_path_; }

    // SIGTERM and wait; idempotent.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        if (stdout_fd_ >= 0) {
            ::close(stdout_fd_);
            stdout_fd_ = -1;
        }
    }

private:
    SimProcess() = default;

    std::expected<void, std::string> make_dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-sim-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected("mkdtemp failed");
        dir_ = tmpl;
        return {};
    }

    std::expected<void, std::string> spawn(std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return std::unexpected("fork failed");
        }
        if (pid == 0) {
            // Only async-signal-safe calls until exec. The simulator dies with the test.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(fds[1], STDOUT_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        pid_ = pid;
        stdout_fd_ = fds[0];
        return {};
    }

    std::expected<void, std::string> read_port(std::chrono::milliseconds timeout) {
        auto port = read_tagged_port("LISTENING", timeout);
        if (!port) return std::unexpected(port.error());
        port_ = *port;
        return {};
    }

public:
    // The port of the next line the simulator prints, which must read "<tag> <port>" (the
    // TWS simulator's "CONTROL <port>" after its "LISTENING" line).
    std::expected<int, std::string> read_tagged_port(std::string_view tag, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (stdout_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected("simulator did not start in time");
            pollfd p{stdout_fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected("simulator exited before listening: " + stdout_);
            stdout_.append(buf, static_cast<std::size_t>(n));
        }
        const std::string line = stdout_.substr(0, stdout_.find('\n'));
        stdout_.erase(0, line.size() + 1);
        std::istringstream words(line);
        std::string word;
        int port = 0;
        words >> word >> port;
        if (word != tag || port <= 0) return std::unexpected("unexpected simulator output: " + line);
        return port;
    }

private:
    std::string dir_;
    std::string record_path_;
    std::string stdout_;  // what the simulator printed and no line read yet
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int port_ = 0;
};

}  // namespace corvane::testing
