// The latency of a DXtrade order as a trader's hotkey meets it: DxTradeHandle::place_order
// against an in-process loopback peer that reads each request whole and answers at once.
// Per call: from the call to the last byte of the order request arriving at the peer's socket,
// and to the answer returned; p50 and p99 over the run, in microseconds. The order goes after
// the web client's pre-check, each request on a connection of its own (orders are never
// re-sent, so they never ride a reused connection); the time from the order's last byte to the
// return is the answer path: the peer's reply, curl's read and close, the answer handed back.
// Two bare HTTP POSTs show what a connection of its own costs against a reused one.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "dxtrade/handle.h"
#include "dxtrade/headers.h"
#include "util/ascii.h"
#include "util/diag.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kAnswer = [] {
    const std::string body = R"({"orderId":500001,"requestId":"gwt-uid-1000-t","status":"PLACED"})";
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                       body.size(), body);
}();

// The length a request's headers promise for its body.
std::size_t content_length(std::string_view head) {
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string_view::npos) {
        at += 2;
        const std::string_view line = head.substr(at, head.find("\r\n", at) - at);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && corvane::util::iequals(line.substr(0, colon), "Content-Length"))
            return std::stoul(std::string(corvane::util::trim(line.substr(colon + 1))));
    }
    return 0;
}

// An HTTP/1.1 peer on 127.0.0.1: every request read whole, answered at once, on one thread;
// connections stay open until the client closes them. Keeps the steady-clock time at which the
// last byte of the latest request to a path arrived.
class AnsweringPeer {
public:
    AnsweringPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~AnsweringPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    std::string base_url() const { return url(""); }
    Clock::time_point last_byte(std::string_view path) const {
        return Clock::time_point(Clock::duration(
            (path == "/api/orders/single" ? order_last_byte_ : other_last_byte_).load(std::memory_order_acquire)));
    }

private:
    struct Connection {
        int fd;
        std::string buffer;
    };

    void run() {
        std::vector<Connection> connections;
        std::vector<pollfd> fds;
        while (!stop_) {
            fds.assign(1, {listener_, POLLIN, 0});
            for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                if (fd >= 0) connections.push_back({fd, {}});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Connection& c = connections[i - 1];
                if (!serve(c)) {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
            std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
        }
        for (const auto& c : connections) ::close(c.fd);
    }

    // Reads what arrived and answers every complete request; false once the client closed.
    bool serve(Connection& c) {
        char chunk[16384];
        const ssize_t n = ::read(c.fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        const auto arrived = Clock::now();
        c.buffer.append(chunk, static_cast<std::size_t>(n));
        for (;;) {
            const auto head_end = c.buffer.find("\r\n\r\n");
            if (head_end == std::string::npos) return true;
            const std::size_t total = head_end + 4 + content_length(std::string_view(c.buffer).substr(0, head_end));
            if (c.buffer.size() < total) return true;
            const std::string_view line = std::string_view(c.buffer).substr(0, c.buffer.find("\r\n"));
            const bool order = line.find(" /api/orders/single ") != std::string_view::npos;
            (order ? order_last_byte_ : other_last_byte_).store(arrived.time_since_epoch().count(),
                                                                 std::memory_order_release);
            if (::write(c.fd, kAnswer.data(), kAnswer.size()) != static_cast<ssize_t>(kAnswer.size())) return false;
            c.buffer.erase(0, total);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<Clock::rep> order_last_byte_{0};
    std::atomic<Clock::rep> other_last_byte_{0};
    std::thread thread_;
};

std::shared_ptr<corvane::net::HttpClient> client() {
    corvane::net::HttpClientOptions options;
    options.user_agent = std::string(corvane::dxtrade::kUserAgent);
    return corvane::net::HttpClient::create(std::move(options)).value();
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Percentiles of each series, as counters named "<name>_p50_us" and "<name>_p99_us".
void report(benchmark::State& state, std::map<std::string, std::vector<double>>& series) {
    for (auto& [name, samples] : series) {
        if (samples.empty()) continue;
        std::sort(samples.begin(), samples.end());
        auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
        state.counters[name + "_p50_us"] = at(0.50);
        state.counters[name + "_p99_us"] = at(0.99);
    }
}

void BM_PlaceOrder(benchmark::State& state) {
    AnsweringPeer peer;
    corvane::dxtrade::auth::CookieJar jar;
    jar.merge_set_cookie("DXT_SESSION=s1");
    auto handle = std::make_shared<corvane::dxtrade::DxTradeHandle>(
        peer.base_url(), "csrf-token", "0f0e0d0c-0b0a-4908-8706-050403020100", client(), std::move(jar), "1029384");
    corvane::util::set_diag_sink([](std::string_view) {});  // the "[order]" lines are formatted, not printed
    std::map<std::string, std::vector<double>> series;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto placed = handle->place_order("AAPL", "BUY", 10, "LIMIT", 189.5, "DAY", std::nullopt, "3001");
        const auto answered = Clock::now();
        if (!placed) {
            state.SkipWithError(placed.error().display().c_str());
            break;
        }
        const auto last_byte = peer.last_byte("/api/orders/single");
        series["to_last_byte"].push_back(micros(last_byte - start));
        series["to_answer"].push_back(micros(answered - start));
        series["last_byte_to_answer"].push_back(micros(answered - last_byte));
    }
    corvane::util::set_diag_sink({});
    report(state, series);
}
BENCHMARK(BM_PlaceOrder)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One POST with the order's headers: on a connection of its own (as orders go), or on the
// connection the previous one left open.
void BM_HttpPost(benchmark::State& state) {
    AnsweringPeer peer;
    auto http = client();
    corvane::net::HttpRequest request;
    request.method = corvane::net::HttpMethod::Post;
    request.url = peer.url("/api/orders/single");
    request.headers = corvane::dxtrade::authenticated_headers(peer.base_url(), "csrf-token", "tracking", "DXT_SESSION=s1");
    request.body = std::string(300, 'x');
    request.at_most_once = state.range(0) == 1;
    std::map<std::string, std::vector<double>> series;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto answer = http->send(request);
        const auto answered = Clock::now();
        if (!answer) {
            state.SkipWithError(answer.error().display().c_str());
            break;
        }
        series["to_last_byte"].push_back(micros(peer.last_byte("/api/orders/single") - start));
        series["to_answer"].push_back(micros(answered - start));
    }
    report(state, series);
}
BENCHMARK(BM_HttpPost)->ArgName("own_connection")->Arg(0)->Arg(1)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
