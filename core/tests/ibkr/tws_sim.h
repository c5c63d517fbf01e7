#pragma once
// Runs the TWS simulator (sim/tws/server.js) as a child process for one test: the scenario goes
// into a fresh temporary folder, the port comes from its "LISTENING <port>" line, and what the
// client sends is read back from the simulator's record file.
//
//   auto sim = corvane::testing::TwsSim::start(R"({"extends": ")" + tws_scenario("x.json") + R"("})");
//   ASSERT_TRUE(sim) << sim.error();
//   ... (*sim)->address() ... (*sim)->messages("PLACE_ORDER") ...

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

#include "../support/sim_process.h"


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
    std::string time;                 // when the simulator handled it, ISO 8601 UTC with ms
};

class TwsSim {
public:
    static std::expected<std::unique_ptr<TwsSim>, std::string> start(std::string_view scenario_json) {
        auto process = SimProcess::start("sim/tws/server.js", scenario_json, "record.jsonl", {},
                                         std::chrono::seconds(20));
        if (!process) return std::unexpected(process.error());
        std::unique_ptr<TwsSim> sim(new TwsSim());
        sim->process_ = std::move(*process);
        return sim;
    }

    int port() const { return process_->port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    const std::string& dir() const { return process_->dir(); }
    std::string scenario_path() const { return process_->scenario_path(); }
    std::string record_path() const { return process_->record_path(); }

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
            if (std::string_view s; !e["time"].get(s)) r.time = std::string(s);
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
    void stop() { process_->stop(); }

private:
    TwsSim() = default;

    std::unique_ptr<SimProcess> process_;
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
