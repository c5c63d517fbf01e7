#pragma once
// Runs the DXtrade simulator (sim/dxtrade/server.js) as a child process for one test: the
// scenario goes into a fresh temporary folder, the simulator's port is read from its
// "LISTENING <port>" line, and the process is stopped and the folder removed on destruction.
//
//   auto sim = corvane::testing::DxTradeSim::start(R"({"atmosphere": {...}})");
//   ASSERT_TRUE(sim) << sim.error();
//   ... (*sim)->base_url() ...  (*sim)->records() ...

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef CORVANE_SOURCE_DIR
#error "sim_fixture.h needs CORVANE_SOURCE_DIR (set by the test build)"
#endif

namespace corvane::testing {

struct DxTradeSimOptions {
    std::vector<std::string> extra_args;  // e.g. {"--tls-cert", cert, "--tls-key", key}
    std::string scheme = "http";          // "https" together with the TLS arguments
    std::chrono::milliseconds startup_timeout{20000};
};

class DxTradeSim {
public:
    using Options = DxTradeSimOptions;

    static std::expected<std::unique_ptr<DxTradeSim>, std::string> start(
        std::string_view scenario_json, Options options = {}) {
        std::unique_ptr<DxTradeSim> sim(new DxTradeSim());
        sim->scheme_ = options.scheme;
        if (auto made = sim->make_dir(); !made) return std::unexpected(made.error());
        {
            std::ofstream out(sim->scenario_path(), std::ios::binary);
            out << scenario_json;
            if (!out) return std::unexpected("cannot write " + sim->scenario_path());
        }
        if (auto spawned = sim->spawn(options.extra_args); !spawned)
            return std::unexpected(spawned.error());
        if (auto port = sim->read_port(options.startup_timeout); !port)
            return std::unexpected(port.error());
        return sim;
    }

    DxTradeSim(const DxTradeSim&) = delete;
    DxTradeSim& operator=(const DxTradeSim&) = delete;
    ~DxTradeSim() {
        stop();
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    int port() const { return port_; }
    std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    // The temporary folder (free for the test's own files: certificates, configs).
    const std::string& dir() const { return dir_; }
    std::string scenario_path() const { return dir_ + "/scenario.json"; }
    std::string record_path() const { return dir_ + "/requests.jsonl"; }

    // Recorded requests so far, one JSON text per request: {method, path, headers, body}.
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        std::ifstream in(record_path());
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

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
    DxTradeSim() = default;

    std::expected<void, std::string> make_dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-dxsim-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected("mkdtemp failed");
        dir_ = tmpl;
        return {};
    }

    std::expected<void, std::string> spawn(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"node", std::string(CORVANE_SOURCE_DIR) + "/sim/dxtrade/server.js",
                                         "--scenario", scenario_path(), "--record", record_path()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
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
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string out;
        while (out.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected("simulator did not start in time");
            pollfd p{stdout_fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char buf[256];
            ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected("simulator exited before listening: " + out);
            out.append(buf, static_cast<std::size_t>(n));
        }
        std::istringstream line(out.substr(0, out.find('\n')));
        std::string word;
        line >> word >> port_;
        if (word != "LISTENING" || port_ <= 0) return std::unexpected("unexpected simulator output: " + out);
        return {};
    }

    std::string dir_;
    std::string scheme_ = "http";
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int port_ = 0;
};

}  // namespace corvane::testing
