#pragma once
// What the sim-driven tests of the layer share: a front end that applies every event of the
// layer to its AppState and notes when each link state arrived, the simulators' HTTP test
// controls, and reading the simulators' order logs.

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http.h"
#include "session/lasting_session.h"

namespace corvane::testing {

using Clock = std::chrono::steady_clock;

struct Seen {
    events::LinkStatus link;
    Clock::time_point at;
};

class FrontEnd {
public:
    explicit FrontEnd(session::LastingSession lasting) : lasting_(std::move(lasting)), state(std::move(lasting_.state)) {}

    BrokerHandle& handle() { return *lasting_.handle; }

    // Applies events until a link state of `phase` (after those already seen) arrives; nullopt
    // when `timeout` passes first.
    std::optional<Seen> wait_for(events::LinkPhase phase, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            for (; checked_ < links.size(); ++checked_)
                if (links[checked_].link.phase == phase) return links[checked_++];
            auto event = lasting_.events.recv_until(deadline);
            if (!event) return std::nullopt;
            if (auto* l = std::get_if<events::LinkStatus>(&*event)) links.push_back({*l, Clock::now()});
            state.apply(std::move(*event));
        }
    }

    // The loss arrives within `bound` of `since`, naming `cause`; then the layer comes back.
    void expect_lost_and_back(Clock::time_point since, std::chrono::milliseconds bound, std::string_view cause) {
        auto lost = wait_for(events::LinkPhase::Lost, bound + std::chrono::seconds(10));
        ASSERT_TRUE(lost) << "never noticed";
        EXPECT_LE(lost->at - since, bound) << lost->link.cause;
        EXPECT_NE(lost->link.cause.find(cause), std::string::npos) << lost->link.cause;
        ASSERT_TRUE(wait_for(events::LinkPhase::Connected, std::chrono::seconds(30))) << "never came back";
    }

    // The phases seen so far, in order.
    std::vector<events::LinkPhase> phases() const {
        std::vector<events::LinkPhase> out;
        for (const auto& s : links) out.push_back(s.link.phase);
        return out;
    }

private:
    session::LastingSession lasting_;

public:
    AppState state;
    std::vector<Seen> links;

private:
    std::size_t checked_ = 0;
};

// The layer's timings against a simulator: short enough for a test, long enough for a loaded
// machine; the bounds a test checks follow from them.
inline session::LinkTimings sim_timings() {
    using namespace std::chrono_literals;
    session::LinkTimings t;
    t.silence = 1500ms;
    t.ping = 300ms;
    t.probe_after = 400ms;
    t.probe_timeout = 250ms;
    t.backoff_min = 100ms;
    t.backoff_max = 400ms;
    t.keep_alive = 0ms;
    t.poll = 20ms;
    return t;
}

// Calls a simulator's test control on 127.0.0.1:port and returns the answer's body.
inline std::string control(int port, net::HttpMethod method, const std::string& path,
                           std::optional<std::string> body = std::nullopt) {
    static const auto client = net::HttpClient::create({});
    net::HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(port) + path;
    request.body = std::move(body);
    auto response = (*client)->send(request);
    EXPECT_TRUE(response) << path << ": " << (response ? "" : response.error().display());
    if (!response) return {};
    EXPECT_EQ(response->status, 200) << path << ": " << response->body;
    return response->body;
}

// Polls `done` until it holds or `timeout` passes; whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The lines of an order log whose "op" is `op`.
inline std::vector<std::string> logged(const std::string& path, std::string_view op) {
    std::vector<std::string> out;
    std::ifstream in(path);
    const std::string needle = "\"op\":\"" + std::string(op) + "\"";
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace corvane::testing
