// What the DXtrade stream thread adds per pushed ORDERS or POSITIONS list for fills and unknown
// outcomes (FillTracker, OutcomeWatch), beside what it already pays to parse that list, for
// accounts of 1k to 100k records.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "dxtrade/fill_tracker.h"
#include "dxtrade/outcome_watch.h"
#include "dxtrade/wire.h"

namespace {

namespace dx = corvane::dxtrade;

std::string orders_frame(int n) {
    std::string body;
    for (int i = 0; i < n; ++i)
        body += fmt::format(R"({}{{"orderId":{},"orderChainId":{},"clientOrderId":"web-{}","type":"LIMIT","status":"WORKING",)"
                            R"("finalStatus":false,"legs":[{{"instrument":"AAPL","price":190.5,"quantity":5,"filledQuantity":0}}],)"
                            R"("quantity":5,"limitPrice":190.5,"filledQuantity":{},"remainingQuantity":5,"averagePrice":190.5,)"
                            R"("timeInForce":"GTC","instruments":{{"AAPL":{{"id":3001,"symbol":"AAPL"}}}}}})",
                            i ? "," : "", 900000 + i, 900000 + i, i, i % 3);
    const std::string message = R"({"type":"ORDERS","accountId":1029384,"body":[)" + body + "]}";
    return fmt::format("{}|{}|", message.size(), message);
}

std::string positions_frame(int n) {
    std::string body;
    for (int i = 0; i < n; ++i)
        body += fmt::format(R"({}{{"accountId":"1029384","positionKey":{{"instrumentId":{},"positionCode":"{}"}},)"
                            R"("quantity":{},"cost":1000,"costBasis":100}})",
                            i ? "," : "", 3000 + i, 500000 + i, 10 + i % 90);
    const std::string message = R"({"type":"POSITIONS","accountId":1029384,"body":[)" + body + "]}";
    return fmt::format("{}|{}|", message.size(), message);
}

template <class T>
const T& only(const dx::types::AtmosphereFrame& frame) {
    return std::get<T>(frame.messages.at(0));
}

void BM_ParseOrders(benchmark::State& state) {
    const std::string frame = orders_frame(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(dx::types::parse_atmosphere_frame(frame));
}

void BM_FillTrackerOrders(benchmark::State& state) {
    const auto frame = dx::types::parse_atmosphere_frame(orders_frame(static_cast<int>(state.range(0))));
    const auto& orders = only<dx::types::messages::Orders>(frame);
    corvane::AppState snapshot;
    snapshot.orders = orders.orders;
    dx::FillTracker tracker;
    tracker.seed(snapshot, 0);
    for (auto _ : state) benchmark::DoNotOptimize(tracker.observe(orders.account_id, orders.orders, 0));
}

void BM_OutcomeWatchOrders(benchmark::State& state) {
    const auto frame = dx::types::parse_atmosphere_frame(orders_frame(static_cast<int>(state.range(0))));
    const auto& orders = only<dx::types::messages::Orders>(frame);
    dx::OutcomeWatch watch;
    watch.finish(watch.watch_order("gwt-not-listed"), true);  // one unknown outcome to look for
    for (auto _ : state) watch.observe(orders.account_id, orders.orders);
}

void BM_ParsePositions(benchmark::State& state) {
    const std::string frame = positions_frame(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(dx::types::parse_atmosphere_frame(frame));
}

void BM_OutcomeWatchPositions(benchmark::State& state) {
    const auto frame = dx::types::parse_atmosphere_frame(positions_frame(static_cast<int>(state.range(0))));
    const auto& positions = only<dx::types::messages::Positions>(frame);
    dx::OutcomeWatch watch;
    for (auto _ : state) watch.observe_positions(positions.account_id, positions.positions);
}

}  // namespace

BENCHMARK(BM_ParseOrders)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillTrackerOrders)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutcomeWatchOrders)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePositions)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutcomeWatchPositions)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
