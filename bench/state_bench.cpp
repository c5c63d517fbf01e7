// AppState::apply on streams shaped like a DXtrade session: a catalogue of thousands of
// instruments arriving in small batches, position and order lists of a few hundred, and a
// steady flow of quotes.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "state.h"

namespace corvane {
namespace {

std::string symbol_of(int i) { return "SYM" + std::to_string(i); }

Instrument make_instrument(int i, int version = 0) {
    Instrument ins;
    ins.id = std::to_string(100000 + i);
    ins.symbol = symbol_of(i);
    ins.description = "Instrument " + std::to_string(i) + " v" + std::to_string(version);
    ins.type = "STOCK";
    ins.currency = "USD";
    ins.precision = 2;
    ins.priceIncrement = 0.01;
    return ins;
}

// The catalogue as INSTRUMENTS events of `batch` entries each.
std::vector<BrokerEvent> catalogue_events(int count, int batch, int version = 0) {
    std::vector<BrokerEvent> events;
    for (int start = 0; start < count; start += batch) {
        events::Instruments e;
        for (int i = start; i < start + batch && i < count; ++i) {
            e.instruments.push_back(make_instrument(i, version));
        }
        events.emplace_back(std::move(e));
    }
    return events;
}

std::vector<Position> positions_for(int count, int catalogue) {
    std::vector<Position> list;
    for (int i = 0; i < count; ++i) {
        Position p;
        p.accountId = "ACC1";
        p.positionKey = PositionKey{std::to_string(100000 + (i * 7919) % catalogue), "P" + std::to_string(i)};
        p.quantity = i % 2 ? 10.0 : -5.0;
        list.push_back(std::move(p));
    }
    return list;
}

std::vector<Order> orders_for(int count) {
    std::vector<Order> list;
    for (int i = 0; i < count; ++i) {
        Order o;
        o.orderId = std::to_string(i);
        o.instrument = symbol_of(i);
        o.quantity = 1.0 + i;
        o.status = "WORKING";
        list.push_back(std::move(o));
    }
    return list;
}

AppState state_with_account() {
    AppState s;
    events::Accounts accounts;
    Account a;
    a.id = "ACC1";
    accounts.accounts.push_back(a);
    accounts.current = a;
    s.apply(std::move(accounts));
    return s;
}

// Building the catalogue from scratch, then replacing every entry once (an update wave).
void BM_InstrumentCatalogue(benchmark::State& st) {
    const int count = static_cast<int>(st.range(0));
    const auto first = catalogue_events(count, 50, 0);
    const auto update = catalogue_events(count, 50, 1);
    for (auto _ : st) {
        st.PauseTiming();
        AppState s;
        auto a = first;
        auto b = update;
        st.ResumeTiming();
        for (auto& e : a) s.apply(std::move(e));
        for (auto& e : b) s.apply(std::move(e));
        benchmark::DoNotOptimize(s.instruments.data());
    }
    st.SetItemsProcessed(st.iterations() * count * 2);
    st.SetComplexityN(count);
}
BENCHMARK(BM_InstrumentCatalogue)->RangeMultiplier(4)->Range(1000, 64000)->Complexity();

// A POSITIONS list whose symbols are all filled from the catalogue.
void BM_PositionsWithSymbolFill(benchmark::State& st) {
    const int catalogue = static_cast<int>(st.range(0));
    const int count = 300;
    AppState s = state_with_account();
    for (auto& e : catalogue_events(catalogue, 500)) s.apply(std::move(e));
    const auto list = positions_for(count, catalogue);
    for (auto _ : st) {
        st.PauseTiming();
        events::Positions e{"ACC1", list};
        st.ResumeTiming();
        s.apply(std::move(e));
        benchmark::DoNotOptimize(s.positions.data());
    }
    st.SetItemsProcessed(st.iterations() * count);
}
BENCHMARK(BM_PositionsWithSymbolFill)->Arg(1000)->Arg(10000)->Arg(50000);

// Quotes round-robin over a watch list; most hit an existing entry and merge.
void BM_QuoteStream(benchmark::State& st) {
    const int symbols = static_cast<int>(st.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < symbols; ++i) names.push_back(symbol_of(i));
    AppState s;
    int i = 0;
    for (auto _ : st) {
        PriceQuote q;
        q.symbol = names[static_cast<std::size_t>(i % symbols)];
        if (i % 3 == 0) {
            q.last = 100.0 + i % 17;
        } else {
            q.bid = 99.5 + i % 13;
            q.ask = 100.5 + i % 11;
        }
        q.time = i;
        s.apply(events::PriceUpdate{std::move(q)});
        ++i;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_QuoteStream)->Arg(50)->Arg(5000);

// A whole session: handshake (accounts, catalogue, metrics, buffered positions and orders),
// then a stream of quotes with periodic position, order and metrics refreshes.
void BM_SessionStream(benchmark::State& st) {
    const int catalogue = 5000;
    const int quotes = 100000;
    std::vector<BrokerEvent> stream;
    stream.emplace_back(events::Positions{"ACC1", positions_for(300, catalogue)});
    stream.emplace_back(events::Orders{"ACC1", orders_for(300)});
    for (auto& e : catalogue_events(catalogue, 100)) stream.push_back(std::move(e));
    {
        events::Accounts accounts;
        Account a;
        a.id = "ACC1";
        accounts.accounts = {a};
        accounts.current = a;
        stream.emplace_back(std::move(accounts));
    }
    for (int i = 0; i < quotes; ++i) {
        PriceQuote q;
        q.symbol = symbol_of(i % 200);
        q.bid = 10.0 + i % 7;
        q.ask = 10.5 + i % 7;
        stream.emplace_back(events::PriceUpdate{std::move(q)});
        if (i % 5000 == 0) {
            stream.emplace_back(events::Positions{"ACC1", positions_for(300, catalogue)});
            stream.emplace_back(events::Orders{"ACC1", orders_for(300)});
            AccountMetrics m;
            m.equity = 1e5 + i;
            stream.emplace_back(events::AccountMetrics{"ACC1", m});
        }
        if (i % 1000 == 0) stream.emplace_back(events::Tick{});
    }
    const auto size = static_cast<int64_t>(stream.size());
    for (auto _ : st) {
        st.PauseTiming();
        AppState s;
        auto copy = stream;
        st.ResumeTiming();
        for (auto& e : copy) s.apply(std::move(e));
        benchmark::DoNotOptimize(s.quotes.size());
    }
    st.SetItemsProcessed(st.iterations() * size);
}
BENCHMARK(BM_SessionStream)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
