#pragma once
// Runs the DXtrade simulator (sim/dxtrade/server.js) as a child process for one test: the
// scenario goes into a fresh temporary folder, the simulator's port is read from its
// "LISTENING <port>" line, and the process is stopped and the folder removed on destruction.
//
//   auto sim = corvane::testing::DxTradeSim::start(R"({"atmosphere": {...}})");
//   ASSERT_TRUE(sim) << sim.error();
//   ... (*sim)->base_url() ...  (*sim)->records() ...

#include <chrono>
#include <expected>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../support/sim_process.h"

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
        auto process = SimProcess::start("sim/dxtrade/server.js", scenario_json, "requests.jsonl",
                                         options.extra_args, options.startup_timeout);
        if (!process) return std::unexpected(process.error());
        std::unique_ptr<DxTradeSim> sim(new DxTradeSim());
        sim->process_ = std::move(*process);
        sim->scheme_ = options.scheme;
        return sim;
    }

    int port() const { return process_->port(); }
    std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port()); }
    // The temporary folder (free for the test's own files: certificates, configs).
    const std::string& dir() const { return process_->dir(); }
    std::string scenario_path() const { return process_->scenario_path(); }
    std::string record_path() const { return process_->record_path(); }

    // Recorded requests so far, one JSON text per request: {method, path, headers, body}.
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        std::ifstream in(record_path());
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

    // SIGTERM and wait; idempotent.
    void stop() { process_->stop(); }

private:
    DxTradeSim() = default;

    std::unique_ptr<SimProcess> process_;
    std::string scheme_ = "http";
};

}  // namespace corvane::testing
