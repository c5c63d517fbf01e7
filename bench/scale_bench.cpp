// The terminal's view model against the size of the account: a snapshot of N positions, N
// working orders and N instruments (N = 10 ... 100k), shaped as each back end delivers them, then
// quotes at 10k/s with a redraw every 100 ms (the default refresh), as the screen does it, without
// a terminal. *Windowed* is the screen's path (lists re-derived per change, cells formatted for
// the rows in view); *whole view* formats every row of every pane on each draw, as the screen did
// before, for the ratio in the same run.
//
//   FirstDraw/N:   the snapshot applied to the live data, then the first view.
//   Quotes/N:      one 100 ms slice at 10k quotes/s: 1,000 quotes applied, one view refreshed.
//   Idle/N:        no quotes; the redraw the clock asks for once a second.
//   PositionChange/N: one position changed, the whole list sent (as the back ends do), the redraw.
// CPU per quote = the slice's CPU time / 1,000; 5 % of one core at 10k/s is 5 µs per quote.

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kept_state.h"
#include "selection.h"
#include "view_model.h"

namespace corvane::tui {
namespace {

enum class Backend { Ibkr, DxTrade };

constexpr std::size_t kVisibleRows = 40;  // a tall terminal's pane
inline constexpr int kQuotesPerSlice = 1000;     // 100 ms at 10k quotes/s
constexpr std::int64_t kSliceMs = 100;

std::string symbol_of(int i) { return "SYM" + std::to_string(i); }

Account account() {
    Account a;
    a.id = "U1234567";
    a.accountCode = "U1234567";
    a.paperMoney = true;
    return a;
}

// IBKR positions name their symbol and account; DXtrade's name an instrument and a position
// code, the symbol coming from the catalogue.
Position position(Backend backend, int i) {
    Position p;
    p.quantity = i % 2 ? 100.0 : -25.0;
    p.costBasis = 100.0 + i % 97;
    if (backend == Backend::Ibkr) {
        p.symbol = symbol_of(i);
        p.accountId = "U1234567";
        p.positionKey = PositionKey{std::to_string(265598 + i), "U1234567"};
    } else {
        p.positionKey = PositionKey{std::to_string(100000 + i), "P" + std::to_string(i)};
    }
    return p;
}

Order order(int i) {
    Order o;
    o.orderId = std::to_string(5000 + i);
    o.instrument = symbol_of(i);
    o.side = i % 2 ? "BUY" : "SELL";
    o.type = "LIMIT";
    o.quantity = 10;
    o.limitPrice = 99.5 + i % 13;
    o.status = "WORKING";
    o.tif = "DAY";
    return o;
}

Instrument instrument(int i) {
    Instrument ins;
    ins.id = std::to_string(100000 + i);
    ins.symbol = symbol_of(i);
    ins.type = "STOCK";
    ins.currency = "USD";
    ins.precision = 2;
    return ins;
}

std::vector<BrokerEvent> snapshot(Backend backend, int n) {
    std::vector<BrokerEvent> events;
    const Account a = account();
    events.emplace_back(events::Accounts{{a}, a});
    events::Instruments catalogue;
    for (int i = 0; i < n; ++i) catalogue.instruments.push_back(instrument(i));
    events.emplace_back(std::move(catalogue));
    events::Positions positions{a.id, {}};
    for (int i = 0; i < n; ++i) positions.positions.push_back(position(backend, i));
    events.emplace_back(std::move(positions));
    events::Orders orders{a.id, {}};
    for (int i = 0; i < n; ++i) orders.orders.push_back(order(i));
    events.emplace_back(std::move(orders));
    return events;
}

// What the screen keeps between draws: the view and the three selections.
struct Screenish {
    ViewModel view;
    Selection selections[3];
};

const ViewInput kInput{"bench", true, {0, 1797339600000}, 5000};

ViewInput input_at(std::int64_t steady_ms) {
    ViewInput in = kInput;
    in.now = {steady_ms, kInput.now.wall_ms + steady_ms};
    return in;
}

void windowed_refresh(Screenish& s, const KeptData& data, const ViewInput& input) {
    const ListsChanged changed = update_lists(s.view, data, input);
    if (changed.positions) s.selections[0].update(s.view.positions.ids);
    if (changed.orders) s.selections[1].update(s.view.orders.ids);
    if (changed.watchlist) s.selections[2].update(s.view.watchlist.ids);
    ViewWindows windows;
    RowWindow* panes[] = {&windows.positions, &windows.orders, &windows.watchlist};
    for (int p = 0; p < 3; ++p) *panes[p] = {s.selections[p].scroll(kVisibleRows), kVisibleRows};
    format_rows(s.view, data, input, windows);
}

void whole_refresh(Screenish& s, const KeptData& data, const ViewInput& input) {
    s.view = build_view(data, input);
    s.selections[0].update(s.view.positions.ids);
    s.selections[1].update(s.view.orders.ids);
    s.selections[2].update(s.view.watchlist.ids);
}

using Refresh = void (*)(Screenish&, const KeptData&, const ViewInput&);

// An account of n records applied and drawn once: where the steady-state benchmarks start.
struct Drawn {
    KeptData data;
    Screenish screen;
};

Drawn drawn(Backend backend, int n, Refresh refresh) {
    Drawn d;
    for (BrokerEvent& e : snapshot(backend, n)) d.data.apply(std::move(e), kInput.now);
    d.data.watch_held_symbols();
    refresh(d.screen, d.data, kInput);
    return d;
}

void first_draw(benchmark::State& st, Backend backend, Refresh refresh) {
    const int n = static_cast<int>(st.range(0));
    const std::vector<BrokerEvent> events = snapshot(backend, n);
    for (auto _ : st) {
        st.PauseTiming();
        std::vector<BrokerEvent> copy = events;
        KeptData data;
        Screenish screen;
        st.ResumeTiming();
        for (BrokerEvent& e : copy) data.apply(std::move(e), kInput.now);
        data.watch_held_symbols();
        refresh(screen, data, kInput);
        benchmark::DoNotOptimize(screen.view.positions.rows.data());
        st.PauseTiming();
        {  // torn down outside the timing
            auto gone_data = std::move(data);
            auto gone_screen = std::move(screen);
        }
        st.ResumeTiming();
    }
    st.counters["records"] = n;
}

void quotes(benchmark::State& st, Backend backend, Refresh refresh) {
    const int n = static_cast<int>(st.range(0));
    auto [data, screen] = drawn(backend, n, refresh);
    std::vector<PriceQuote> stream;
    for (int i = 0; i < kQuotesPerSlice * 8; ++i) {
        PriceQuote q;
        q.symbol = symbol_of((i * 7919) % n);
        q.bid = 100.0 + i % 50;
        q.ask = q.bid.value() + 0.02;
        q.last = q.bid.value() + 0.01;
        q.time = 1797339600000 + i;
        stream.push_back(std::move(q));
    }
    std::int64_t clock_ms = 0;
    std::size_t next = 0;
    for (auto _ : st) {
        clock_ms += kSliceMs;
        const Now at{clock_ms, kInput.now.wall_ms + clock_ms};
        for (int i = 0; i < kQuotesPerSlice; ++i) {
            data.apply(events::PriceUpdate{stream[next]}, at);
            next = (next + 1) % stream.size();
        }
        refresh(screen, data, input_at(clock_ms));
        benchmark::DoNotOptimize(screen.view.watchlist.rows.data());
    }
    st.counters["records"] = n;
    st.counters["quotes_per_s"] =
        benchmark::Counter(static_cast<double>(st.iterations()) * kQuotesPerSlice, benchmark::Counter::kIsRate);
}

// Idle: no quotes, the clock's redraw once a second; CPU per redraw.
void idle(benchmark::State& st, Backend backend, Refresh refresh) {
    const int n = static_cast<int>(st.range(0));
    auto [data, screen] = drawn(backend, n, refresh);
    std::int64_t clock_ms = 0;
    for (auto _ : st) {
        clock_ms += 1000;
        refresh(screen, data, input_at(clock_ms));
        benchmark::DoNotOptimize(screen.view.positions.rows.data());
    }
    st.counters["records"] = n;
}

// One position changed, sent as the back ends send it (the account's whole list), then the
// redraw: what a fill costs the screen.
void position_change(benchmark::State& st, Backend backend, Refresh refresh) {
    const int n = static_cast<int>(st.range(0));
    auto [data, screen] = drawn(backend, n, refresh);
    std::vector<Position> list;
    for (int i = 0; i < n; ++i) list.push_back(position(backend, i));
    std::int64_t clock_ms = 0;
    for (auto _ : st) {
        st.PauseTiming();
        list[static_cast<std::size_t>(clock_ms / 1000) % list.size()].quantity = static_cast<double>(clock_ms);
        events::Positions event{account().id, list};
        st.ResumeTiming();
        clock_ms += 1000;
        data.apply(std::move(event), {clock_ms, kInput.now.wall_ms + clock_ms});
        refresh(screen, data, input_at(clock_ms));
        benchmark::DoNotOptimize(screen.view.positions.rows.data());
    }
    st.counters["records"] = n;
}

void register_all() {
    const struct {
        const char* name;
        Backend backend;
    } backends[] = {{"Ibkr", Backend::Ibkr}, {"DxTrade", Backend::DxTrade}};
    const struct {
        const char* name;
        Refresh refresh;
    } paths[] = {{"Windowed", windowed_refresh}, {"WholeView", whole_refresh}};
    for (const auto& b : backends) {
        for (const auto& p : paths) {
            const std::string suffix = std::string(b.name) + "/" + p.name;
            benchmark::RegisterBenchmark(("FirstDraw/" + suffix).c_str(), first_draw, b.backend, p.refresh)
                ->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)
                ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
            benchmark::RegisterBenchmark(("PositionChange/" + suffix).c_str(), position_change, b.backend, p.refresh)
                ->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
            benchmark::RegisterBenchmark(("Idle/" + suffix).c_str(), idle, b.backend, p.refresh)
                ->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
            benchmark::RegisterBenchmark(("Quotes/" + suffix).c_str(), quotes, b.backend, p.refresh)
                ->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)
                ->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
        }
    }
}

}  // namespace
}  // namespace corvane::tui

namespace {

// After the usual table: per back end and N, the CPU per quote and the first draw, windowed and
// whole, from the fastest run of each.
class ScaleReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const double cpu = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            auto [it, fresh] = cpu_.try_emplace(key, cpu);
            if (!fresh) it->second = std::min(it->second, cpu);
        }
    }
    double cpu(const std::string& key) const {
        const auto it = cpu_.find(key);
        return it == cpu_.end() ? -1 : it->second;
    }

private:
    std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    corvane::tui::register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ScaleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-8s %7s %14s %14s %9s %14s %14s\n", "backend", "N", "us/quote win", "us/quote whole",
                "%core10k", "draw1 ms win", "draw1 ms whole");
    for (const char* b : {"Ibkr", "DxTrade"}) {
        const std::string base10 = std::string("Quotes/") + b + "/Windowed/10";
        const double small = reporter.cpu(base10);
        for (const char* n : {"10", "1000", "10000", "100000"}) {
            const auto at = [&](const char* what, const char* path) {
                return reporter.cpu(std::string(what) + "/" + b + "/" + path + "/" + n);
            };
            const double win = at("Quotes", "Windowed"), whole = at("Quotes", "WholeView");
            if (win <= 0) continue;
            const double per_quote_us = win / corvane::tui::kQuotesPerSlice * 1e6;
            std::printf("%-8s %7s %14.3f %14.3f %8.2f%% %14.2f %14.2f", b, n, per_quote_us,
                        whole / corvane::tui::kQuotesPerSlice * 1e6, per_quote_us * 1e4 / 1e6 * 100,
                        at("FirstDraw", "Windowed") * 1e3, at("FirstDraw", "WholeView") * 1e3);
            if (small > 0) std::printf("   (%.2fx the 10-record CPU)", win / small);
            std::printf("\n");
        }
        const auto idle_at = [&](const char* path, const char* n) {
            return reporter.cpu(std::string("Idle/") + b + "/" + path + "/" + n);
        };
        // Past 40 records a pane is full: the redraw stays what 1k costs.
        const double idle10 = idle_at("Windowed", "10"), idle1k = idle_at("Windowed", "1000"),
                     idle100k = idle_at("Windowed", "100000");
        if (idle10 > 0 && idle1k > 0 && idle100k > 0) {
            std::printf("%-8s idle redraw: %.1f us at 10, %.1f at 1k, %.1f at 100k (%.2fx 10, %.2fx 1k); "
                        "whole view %.1f / %.1f us\n",
                        b, idle10 * 1e6, idle1k * 1e6, idle100k * 1e6, idle100k / idle10, idle100k / idle1k,
                        idle_at("WholeView", "10") * 1e6, idle_at("WholeView", "100000") * 1e6);
        }
    }
    benchmark::Shutdown();
    return 0;
}
