#pragma once
// Runs the TWS simulator (sim/tws/server.js) as a child process for one test: the scenario goes
// into a fresh temporary folder, the port comes from its "LISTENING <port>" line, and what the
// client sends is read back from the simulator's record file.
//
//   auto sim = corvane::testing::TwsSim::start(R"({"extends": ")" + tws_scenario("x.json") + R"("})");
//   ASSERT_TRUE(sim) << sim.error();
//   ... (*sim)->address() ... (*sim)->messages("PLACE_ORDER") ...

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <simdjson.h>

#ifndef CORVANE_SOURCE_DIR
#error "tws_sim.h needs CORVANE_SOURCE_DIR (set by the test build)"
#endif

namespace corvane::testing {

// A scenario file shipped with the simulator.
inline std::string tws_scenario(std::string_view name) {
    return std::string(CORVANE_SOURCE_DIR) + "/sim/tws/scenarios/" + std::string(name);
}

// One line of the simulator's record: a message the client sent, or a connection event.
struct TwsRecord {
    int conn = 0;
    std::string name;                 // "PLACE_ORDER", "HANDSHAKE", ... (empty for events)
    std::vector<std::string> fields;  // the message's fields as sent
    std::string hex;                  // the frame's bytes, length prefix included
    std::string event;                // "open", "close", ... (empty for messages)
};

class TwsSim {
public:
    static std::expected<std::unique_ptr<TwsSim>, std::string> start(std::string_view scenario_json) {
        std::unique_ptr<TwsSim> sim(new TwsSim());
        if (auto made = sim->make_dir(); !made) return std::unexpected(made.error());
        {
            std::ofstream out(sim->scenario_path(), std::ios::binary);
            out << scenario_json;
            if (!out) return std::unexpected("cannot write " + sim->scenario_path());
        }
        if (auto spawned = sim->spawn(); !spawned) return std::unexpected(spawned.error());
        if (auto port = sim->read_port(std::chrono::seconds(20)); !port)
            return std::unexpected(port.error());
        return sim;
    }

    TwsSim(const TwsSim&) = delete;
    TwsSim& operator=(const TwsSim&) = delete;
    ~TwsSim() {
        stop();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& dir() const { return dir_; }
    std::string scenario_path() const { return dir_ + "/scenario.json"; }
    std::string record_path() const { return dir_ + "/record.jsonl"; }

    std::vector<TwsRecord> records() const {
        std::vector<TwsRecord> out;
        std::ifstream in(record_path());
        simdjson::dom::parser parser;
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            auto doc = parser.parse(line);
            if (doc.error()) continue;  // a line still being written
            simdjson::dom::element e = doc.value_unsafe();
            TwsRecord r;
            if (int64_t c; !e["conn"].get(c)) r.conn = static_cast<int>(c);
            if (std::string_view s; !e["name"].get(s)) r.name = std::string(s);
            if (std::string_view s; !e["hex"].get(s)) r.hex = std::string(s);
            if (std::string_view s; !e["event"].get(s)) r.event = std::string(s);
            if (simdjson::dom::array a; !e["fields"].get(a))
                for (auto f : a)
                    if (std::string_view s; !f.get(s)) r.fields.emplace_back(s);
            out.push_back(std::move(r));
        }
        return out;
    }

    // The messages of one name, in the order sent.
    std::vector<TwsRecord> messages(std::string_view name) const {
        std::vector<TwsRecord> out;
        for (auto& r : records())
            if (r.name == name) out.push_back(std::move(r));
        return out;
    }

    // Waits until `count` messages of that name were recorded; returns them (fewer on timeout).
    std::vector<TwsRecord> wait_for(std::string_view name, std::size_t count,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto found = messages(name);
            if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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
    TwsSim() = default;

    std::expected<void, std::string> make_dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-twssim-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected("mkdtemp failed");
        dir_ = tmpl;
        return {};
    }

    std::expected<void, std::string> spawn() {
        std::vector<std::string> args = {"node", std::string(CORVANE_SOURCE_DIR) + "/sim/tws/server.js",
                                         "--scenario", scenario_path(), "--record", record_path()};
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
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string out;
        while (out.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected("simulator did not start in time");
            pollfd p{stdout_fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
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
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int port_ = 0;
};

// Redirects standard error (fd 2) into a file for the life of the object, so that lines the
// stream threads write can be read while they run.
class StderrCapture {
public:
    StderrCapture() {
        char path[] = "/tmp/corvane-stderr-XXXXXX";
        fd_ = ::mkstemp(path);
        path_ = path;
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fd_, STDERR_FILENO);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const {
        std::fflush(stderr);
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Waits until the captured text contains `needle` `count` times; returns the text.
    std::string wait_for(std::string_view needle, int count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::string t = text();
            int seen = 0;
            for (std::size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1))
                ++seen;
            if (seen >= count || std::chrono::steady_clock::now() >= deadline) return t;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

}  // namespace corvane::testing
