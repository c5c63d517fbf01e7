// The DXtrade push path on a realistic stream: text frames -> messages -> broker events ->
// AppState. The stream is mostly quotes, with some orders, positions and account metrics,
// after an accounts and instruments snapshot. Reported as messages and bytes per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dxtrade/mapping.h"
#include "dxtrade/wire.h"
#include "state.h"

namespace {

using corvane::AppState;
namespace dx = corvane::dxtrade::types;

constexpr int kSymbols = 200;
constexpr int kFrames = 20000;

std::string symbol(int i) { return fmt::format("SYM{:03}", i); }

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

std::string quotes(std::mt19937& rng) {
    std::uniform_int_distribution<int> count(1, 5), sym(0, kSymbols - 1), cents(10000, 50000);
    std::string body;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        const double bid = cents(rng) / 100.0;
        if (i) body += ',';
        body += fmt::format(R"({{"symbol":"{}","bid":{},"ask":{},"markPrice":{},"date":{}}})", symbol(sym(rng)), bid,
                            bid + 0.02, bid + 0.01, 1797345000000 + static_cast<std::int64_t>(rng() % 100000));
    }
    return R"({"type":"QUOTE","accountId":null,"body":[)" + body + "]}";
}

std::string orders(std::mt19937& rng) {
    std::string body;
    for (int i = 0; i < 3; ++i) {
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
    for (int i = 0; i < 4; ++i) {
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
    std::size_t bytes = 0;
    std::size_t messages = 0;
};

// 90 % quote frames (1-5 quotes each), then orders, positions and metrics in equal parts.
const Stream& stream() {
    static const Stream s = [] {
        Stream out;
        std::mt19937 rng(20261215);
        auto add = [&](std::vector<std::string> envelopes) {
            out.messages += envelopes.size();
            out.frames.push_back(frame_of(envelopes));
            out.bytes += out.frames.back().size();
        };
        add({accounts()});
        add({instruments()});
        for (int i = 0; i < kFrames; ++i) {
            const unsigned pick = rng() % 100;
            if (pick < 90) add({quotes(rng)});
            else if (pick < 94) add({orders(rng)});
            else if (pick < 97) add({positions(rng)});
            else add({metrics(rng)});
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

void BM_FramesToMessages(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state)
        for (const auto& frame : s.frames) benchmark::DoNotOptimize(dx::parse_atmosphere_frame(frame));
    report(state, s);
}
BENCHMARK(BM_FramesToMessages)->Unit(benchmark::kMillisecond);

void BM_FramesToEvents(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state)
        for (const auto& frame : s.frames)
            for (auto& message : dx::parse_atmosphere_frame(frame).messages)
                benchmark::DoNotOptimize(dx::into_broker_events(std::move(message)));
    report(state, s);
}
BENCHMARK(BM_FramesToEvents)->Unit(benchmark::kMillisecond);

void BM_FramesToAppState(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state) {
        AppState app;
        for (const auto& frame : s.frames)
            for (auto& message : dx::parse_atmosphere_frame(frame).messages)
                for (auto& event : dx::into_broker_events(std::move(message))) app.apply(std::move(event));
        benchmark::DoNotOptimize(app.quotes.size());
    }
    report(state, s);
}
BENCHMARK(BM_FramesToAppState)->Unit(benchmark::kMillisecond);

}  // namespace
