// The DXtrade push path on a realistic quote-heavy stream, against a bare simdjson DOM parse of
// the same JSON parts:
// - live: a loopback WebSocket peer sends the frames, the real stream thread turns them into
//   events and sends them over the event channel, this thread applies every event to an
//   AppState (what a front end runs);
// - one thread: frames already in memory -> messages -> events -> AppState, no channel;
// - the stages on their own (frames -> messages, frames -> events).
// The ratios are printed after the usual output.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "dxtrade/mapping.h"
#include "dxtrade/streamer.h"
#include "dxtrade/wire.h"
#include "dxtrade/ws.h"
#include "net/websocket_handshake.h"
#include "ratio_report.h"
#include "state.h"

namespace {

using corvane::AppState;
namespace dx = corvane::dxtrade::types;

constexpr int kSymbols = 3000;
constexpr int kFrames = 20000;

std::string symbol(int i) { return fmt::format("SYM{:04}", i); }

// "<length>|<json>|" per message, as the site frames them.
std::string frame_of(const std::vector<std::string>& envelopes) {
    std::string out;
    for (const auto& e : envelopes) out += fmt::format("{}|{}|", e.size(), e);
    return out;
}

std::string accounts() {
    return R"({"type":"ACCOUNTS","accountId":null,"body":{"currentAccount":{"id":1029384,"accountCode":"DEMO1029384",)"
           R"("paperMoney":true,"cashType":"MARGIN","tradeAssetTypes":["STOCK","ETF"],"currency":"USD"},)"
           R"("availableAccounts":[{"id":1029384,"accountCode":"DEMO1029384","paperMoney":true},)"
           R"({"id":1029385,"accountCode":"DEMO1029385","paperMoney":true}]}})";
}

std::string instruments() {
    std::string body;
    for (int i = 0; i < kSymbols; ++i) {
        if (i) body += ',';
        body += fmt::format(R"({{"id":{},"symbol":"{}","description":"Company {}","type":"STOCK","currency":"USD",)"
                            R"("currencyPrecision":2,"precision":2,"pipsSize":0.01,"quantityIncrement":1,)"
                            R"("priceIncrement":0.01,"lotSize":1,"multiplier":1,"open":true,)"
                            R"("additionalFields":{{"exchange":"XNAS"}}}})",
                            3000 + i, symbol(i), i);
    }
    return R"({"type":"INSTRUMENTS","accountId":1029384,"body":[)" + body + "]}";
}

// Quotes come in bursts of 1 to 20, mostly few, over a hot subset of the catalogue.
std::string quotes(std::mt19937& rng) {
    std::geometric_distribution<int> extra(0.25);
    std::uniform_int_distribution<int> sym(0, 399), cents(10000, 50000);
    std::string body;
    const int n = std::min(20, 1 + extra(rng));
    for (int i = 0; i < n; ++i) {
        const double bid = cents(rng) / 100.0;
        if (i) body += ',';
        body += fmt::format(R"({{"symbol":"{}","bid":{},"ask":{},"markPrice":{},"date":{}}})", symbol(sym(rng)), bid,
                            bid + 0.02, bid + 0.01, 1797345000000 + static_cast<std::int64_t>(rng() % 100000));
    }
    return R"({"type":"QUOTE","accountId":null,"body":[)" + body + "]}";
}

std::string trades(std::mt19937& rng) {
    std::uniform_int_distribution<int> count(1, 4), sym(0, 399), cents(10000, 50000);
    std::string body;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        if (i) body += ',';
        body += fmt::format(R"({{"symbol":"{}","last":{},"volume":{},"quantity":{},"time":{},"lastDirection":1}})",
                            symbol(sym(rng)), cents(rng) / 100.0, 1000 + rng() % 900000, 1 + rng() % 500,
                            1797345000000 + static_cast<std::int64_t>(rng() % 100000));
    }
    return R"({"type":"TRADE","accountId":null,"body":[)" + body + "]}";
}

// The site sends the whole working-order list on every change.
std::string orders(std::mt19937& rng) {
    std::string body;
    for (int i = 0; i < 20; ++i) {
        const int s = static_cast<int>(rng() % kSymbols);
        if (i) body += ',';
        body += fmt::format(
            R"({{"orderId":{0},"orderCode":"DX-{0}","version":2,"clientOrderId":"web-{0}","legCount":1,)"
            R"("type":"LIMIT","status":"WORKING","finalStatus":false,"legs":[{{"instrument":"{1}",)"
            R"("positionEffect":"OPENING","price":402.5,"legRatio":1,"quantity":10,"filledQuantity":0,)"
            R"("remainingQuantity":10,"averagePrice":"NaN"}}],"orderChainId":{0},"quantity":{2},"limitPrice":402.5,)"
            R"("filledQuantity":0,"remainingQuantity":10,"timeInForce":"GTC","instruments":{{"{1}":{{"id":{3}}}}},)"
            R"("createdTime":1797341400000,"modifiedTime":1797341460000}})",
            88000 + i, symbol(s), i % 2 ? -10 : 10, 3000 + s);
    }
    return R"({"type":"ORDERS","accountId":1029384,"body":[)" + body + "]}";
}

std::string positions(std::mt19937& rng) {
    std::string body;
    for (int i = 0; i < 15; ++i) {
        const int s = static_cast<int>(rng() % kSymbols);
        if (i) body += ',';
        body += fmt::format(R"({{"uid":"pos-{0}","accountId":"1029384","positionKey":{{"instrumentId":{1},)"
                            R"("positionCode":"{0}"}},"quantity":100,"cost":18950.0,"costBasis":189.5,)"
                            R"("openCost":18950.0,"marginRate":0.25,"time":1797330600000,)"
                            R"("modifiedTime":1797330600000,"userLogin":"demo","takeProfit":null,"stopLoss":null}})",
                            77000 + i, 3000 + s);
    }
    return R"({"type":"POSITIONS","accountId":1029384,"body":[)" + body + "]}";
}

std::string metrics(std::mt19937& rng) {
    const double equity = 100000 + static_cast<double>(rng() % 100000) / 100.0;
    return fmt::format(R"({{"type":"ACCOUNT_METRICS","accountId":1029384,"body":{{"allMetrics":{{)"
                       R"("availableFunds":81234.56,"openPl":412.3,"equity":{},"initialMargin":20412.3,)"
                       R"("maintenanceMargin":15309.23,"netLiquidation":{},"cashWithoutLoan":62246.86,)"
                       R"("stockBuyingPower":162469.12,"settledFunds":62246.86,"dayClosedPl":128.5,)"
                       R"("dayNetPl":540.8,"dayOpenPl":412.3}}}}}})",
                       equity, equity);
}

struct Stream {
    std::vector<std::string> frames;
    std::vector<std::string> parts;  // the JSON parts alone, for the bare parse
    std::size_t bytes = 0;
    std::size_t messages = 0;
};

// Accounts and the instrument snapshot, then 80 % quote frames (some with two QUOTE messages),
// 8 % trades, 4 % each metrics, whole order lists and whole position lists.
const Stream& stream() {
    static const Stream s = [] {
        Stream out;
        std::mt19937 rng(20261215);
        auto add = [&](std::vector<std::string> envelopes) {
            out.messages += envelopes.size();
            out.frames.push_back(frame_of(envelopes));
            out.bytes += out.frames.back().size();
            for (auto& e : envelopes) out.parts.push_back(std::move(e));
        };
        add({accounts()});
        add({instruments()});
        for (int i = 0; i < kFrames; ++i) {
            const unsigned pick = rng() % 100;
            if (pick < 70) add({quotes(rng)});
            else if (pick < 80) add({quotes(rng), quotes(rng)});
            else if (pick < 88) add({trades(rng)});
            else if (pick < 92) add({metrics(rng)});
            else if (pick < 96) add({orders(rng)});
            else add({positions(rng)});
        }
        return out;
    }();
    return s;
}

void report(benchmark::State& state, const Stream& s) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.counters["messages"] = benchmark::Counter(static_cast<double>(state.iterations() * s.messages),
                                                    benchmark::Counter::kIsRate);
}

// ---- A loopback WebSocket peer that sends the whole stream, then a close frame ----

std::string server_frame(std::uint8_t first_byte, std::string_view payload) {
    std::string out(1, static_cast<char>(first_byte));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<char>(n));
    } else if (n < 65536) {
        out.push_back(126);
        for (int shift : {8, 0}) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    } else {
        out.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    out.append(payload);
    return out;
}

// Every frame of the stream as server text frames, then a close frame.
const std::string& wire_bytes() {
    static const std::string bytes = [] {
        std::string out;
        for (const auto& f : stream().frames) out += server_frame(0x81, f);
        return out + server_frame(0x88, {});
    }();
    return bytes;
}

class WsPeer {
public:
    WsPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 1) != 0)
            throw std::runtime_error("peer cannot listen");
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~WsPeer() {
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return (void)::close(fd);
            request.append(buf, static_cast<std::size_t>(n));
        }
        const std::string_view name = "Sec-WebSocket-Key: ";
        const auto at = request.find(name) + name.size();
        const std::string key = request.substr(at, request.find("\r\n", at) - at);
        const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " + corvane::net::websocket_accept_for(key) + "\r\n\r\n";
        write_all(fd, head);
        write_all(fd, wire_bytes());
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }
    static void write_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// ---- Benchmarks ----

void BM_BareDomParse(benchmark::State& state) {
    const Stream& s = stream();
    simdjson::dom::parser parser;
    for (auto _ : state)
        for (const auto& part : s.parts) {
            simdjson::dom::element root;
            if (parser.parse(part.data(), part.size(), true).get(root)) state.SkipWithError("bad JSON");
            benchmark::DoNotOptimize(root);
        }
    report(state, s);
}
BENCHMARK(BM_BareDomParse)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FramesToMessages(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state)
        for (const auto& frame : s.frames) benchmark::DoNotOptimize(dx::parse_atmosphere_frame(frame));
    report(state, s);
}
BENCHMARK(BM_FramesToMessages)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FramesToEvents(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state)
        for (const auto& frame : s.frames)
            for (auto& message : dx::parse_atmosphere_frame(frame).messages)
                benchmark::DoNotOptimize(dx::into_broker_events(std::move(message)));
    report(state, s);
}
BENCHMARK(BM_FramesToEvents)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_OneThreadToAppState(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state) {
        AppState app;
        std::vector<corvane::BrokerEvent> events;  // reused, as the stream thread reuses its batch
        for (const auto& frame : s.frames) {
            for (auto& message : dx::parse_atmosphere_frame(frame).messages)
                dx::append_broker_events(std::move(message), events);
            for (auto& event : events) app.apply(std::move(event));
            events.clear();
        }
        benchmark::DoNotOptimize(app.quotes.size());
    }
    report(state, s);
}
BENCHMARK(BM_OneThreadToAppState)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The live path: connect to the peer, start the real streamer, apply every event received.
// `Drain` takes what is queued and applies it; the two forms a front end may use.
template <class Drain>
void live_to_app_state(benchmark::State& state, Drain drain) {
    const Stream& s = stream();
    (void)wire_bytes();
    for (auto _ : state) {
        WsPeer peer;
        auto request = corvane::dxtrade::ws::upgrade_request(fmt::format("http://127.0.0.1:{}", peer.port()), "");
        auto connection = request ? corvane::net::WebSocket::connect(*request) : std::unexpected(request.error());
        if (!connection) {
            state.SkipWithError(connection.error().message().c_str());
            break;
        }
        corvane::dxtrade::DxTradeStreamer streamer(std::move(*connection));
        auto started = streamer.start();
        AppState app;
        const std::size_t events = drain(started->events, app);
        started->thread.join();
        if (events == 0) state.SkipWithError("no events arrived");
        benchmark::DoNotOptimize(app.quotes.size());
    }
    report(state, s);
}

using Events = corvane::Receiver<corvane::BrokerEvent>;

// Everything queued at once.
void BM_LiveToAppState(benchmark::State& state) {
    live_to_app_state(state, [](Events& events, AppState& app) {
        std::size_t n = 0;
        std::vector<corvane::BrokerEvent> batch;
        while (events.recv_all(batch)) {
            for (auto& event : batch) app.apply(std::move(event));
            n += batch.size();
            batch.clear();
        }
        return n;
    });
}
BENCHMARK(BM_LiveToAppState)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One event per receive.
void BM_LiveToAppStatePerEvent(benchmark::State& state) {
    live_to_app_state(state, [](Events& events, AppState& app) {
        std::size_t n = 0;
        for (auto event = events.recv(); event; event = events.recv(), ++n) app.apply(std::move(*event));
        return n;
    });
}
BENCHMARK(BM_LiveToAppStatePerEvent)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return corvane::bench::run_with_ratios(
        argc, argv,
        {
            {"DXtrade one thread (frames -> AppState) / DOM parse", "BM_OneThreadToAppState", "BM_BareDomParse", 0.6},
            {"DXtrade live (stream thread, channel, AppState) / one thread", "BM_LiveToAppState",
             "BM_OneThreadToAppState", 0.8},
            {"DXtrade live, one event per receive / one thread", "BM_LiveToAppStatePerEvent", "BM_OneThreadToAppState",
             0.8},
            {"DXtrade live / DOM parse", "BM_LiveToAppState", "BM_BareDomParse", 0},
            {"DXtrade frames -> messages / DOM parse", "BM_FramesToMessages", "BM_BareDomParse", 0},
        });
}
