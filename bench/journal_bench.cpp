// The order journal's cost. Per order: the durable commit of the intent record (one WAL
// transaction with synchronous=FULL, fsync included) and the outcome append after it. For the
// `f` view and `corvane-cli journal`: reading a day of 10,000 orders (with outcomes) and
// 10,000 fills. And the whole typed order call through the journal in front of a back end that
// answers at once (intent commit, the call, outcome append). The file lives under CORVANE_BENCH_DIR, else the system's temporary folder:
// the figures are those of that folder's disk. p50 and p99 in microseconds.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "journal/journal.h"
#include "journal/journaling_handle.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace corvane;

// Sorts its own copy, so the caller's samples keep the order they were taken in. p is a fraction
// from 0 to 1.
double percentile_us(std::vector<double> v, double p) {
    // Without this return, size() - 1 on an empty vector would wrap round to a huge unsigned
    // number and the index would run out of bounds.
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The cast rounds the position down and nothing is interpolated, so the result is a time that
    // was really measured. With 2,000 samples, p = 0.50 gives 999.5 and so index 999; p = 0.99
    // gives 1979.01 and so index 1979.
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// A fresh journal file in its own folder, removed afterwards.
class BenchFile {
public:
    // The process id keeps two runs at the same time apart, but within one process every BenchFile
    // has the same path, so only one may exist at a time. The constructor clears the folder and
    // does not create it.
    BenchFile() {
        const char* base = std::getenv("CORVANE_BENCH_DIR");
        dir_ = fs::path(base ? base : fs::temp_directory_path().string()) /
               ("corvane-journal-bench-" + std::to_string(::getpid()));
        // A run that ended without its destructor can leave a folder behind, and a later process
        // may get the same id. Removing it here means no old records are counted in the new
        // figures.
        fs::remove_all(dir_);
    }
    ~BenchFile() { fs::remove_all(dir_); }
    std::string path() const { return (dir_ / "journal.db").string(); }

private:
    fs::path dir_;
};

// Builds a placement intent in which only client_ref and the time vary. The request text is the
// same for every i, so the cost of a write does not shift with the content.
journal::Intent intent(int i, std::int64_t t) {
    journal::Intent in;
    in.kind = journal::EntryKind::Place;
    in.client_ref = "cv-bench-" + std::to_string(i);
    in.account_id = "DU111";
    in.broker = "ibkr";
    in.symbol = "AAPL";
    in.summary = "LIMIT BUY 100 AAPL @ 150.25 DAY";
    in.request_json =
        R"({"account_id":"DU111","symbol":"AAPL","instrument_id":null,"side":"BUY","type":"LIMIT",)"
        R"("time_in_force":"DAY","quantity":100.0,"limit_price":150.25,"stop_price":null,"trail_amount":null,)"
        R"("trail_percent":null,"outside_rth":false,"good_till":null,"position_effect":null,)"
        R"("client_ref":"cv-bench","take_profit":null,"stop_loss":null})";
    in.time_ms = t;
    return in;
}

// i goes into both execution_id and order_id, so fills made with different i are distinct records.
Fill fill(int i, std::int64_t t) {
    Fill f;
    f.execution_id = "0000e0d5.65a1b2c3." + std::to_string(i);
    f.order_id = std::to_string(i);
    f.account_id = "DU111";
    f.symbol = "AAPL";
    f.side = "BUY";
    f.quantity = 100;
    f.price = 150.25;
    f.time_ms = t;
    f.commission = 1.0;
    f.commission_currency = "USD";
    return f;
}

void BM_JournalIntentAndOutcome(benchmark::State& state) {
    // Declared before the journal so that it is destroyed after it: the journal is gone before its
    // folder is deleted.
    BenchFile file;
    auto j = journal::Journal::open(file.path());
    if (!j) {
        state.SkipWithError(j.error().display().c_str());
        return;
    }
    std::vector<double> intent_us, outcome_us;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The intent is built inside the timed span, so its few string allocations count towards
        // the intent figure. i is raised here as well: the first pass writes cv-bench-0 and then
        // reports order id 1.
        auto ids = (*j)->record_intents({intent(i++, 1)});
        const auto committed = Clock::now();
        if (!ids) {
            state.SkipWithError(ids.error().display().c_str());
            // SkipWithError only marks the run as failed; the loop has to be left by hand, here
            // before ids is dereferenced.
            break;
        }
        // The outcome is tied to its order by the id that record_intents returned, so this call
        // can only follow a successful commit.
        auto written = (*j)->record_outcome(ids->front(), {.kind = orders::OutcomeKind::Accepted,
                                                           .order_id = std::to_string(i), .reason = "",
                                                           .time_ms = 2, .source = journal::OutcomeSource::Reply, .final = false});
        const auto appended = Clock::now();
        if (!written) {
            state.SkipWithError(written.error().display().c_str());
            break;
        }
        // Both samples are stored only after both writes succeeded, so the two vectors stay the
        // same length and cover the same orders.
        intent_us.push_back(std::chrono::duration<double, std::micro>(committed - start).count());
        outcome_us.push_back(std::chrono::duration<double, std::micro>(appended - committed).count());
    }
    state.counters["intent_p50_us"] = percentile_us(intent_us, 0.50);
    state.counters["intent_p99_us"] = percentile_us(intent_us, 0.99);
    state.counters["outcome_p50_us"] = percentile_us(outcome_us, 0.50);
    state.counters["outcome_p99_us"] = percentile_us(outcome_us, 0.99);
}
// The fixed count gives the percentiles 2,000 samples and grows the journal to the same size in
// every run. Real time is used because waiting for the disk in fsync takes hardly any CPU time.
BENCHMARK(BM_JournalIntentAndOutcome)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A back end that accepts every order at once: what is left of the call is the journal's.
class AcceptingBackEnd final : public BrokerHandle {
public:
    Result<std::string> place_order(std::string_view, std::string_view, double, std::string_view,
                                    std::optional<double>, std::string_view, std::optional<std::string_view>,
                                    std::optional<std::string_view>, std::optional<double>) override {
        return std::string("1");
    }
    Result<std::string> cancel_order(std::string_view, std::string_view) override { return std::string("1"); }
    Result<std::string> close_position(std::string_view, std::string_view) override { return std::string("1"); }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view) override { return std::vector<SymbolSuggest>{}; }
    Result<Instrument> get_instrument_info(std::string_view) override { return Instrument{}; }
    Status switch_account(std::string_view) override { return {}; }
    std::string broker_name() const override { return "bench"; }
    // Answers with a single accepted entry leg that carries the client_ref of the request it was
    // handed. It does no I/O and never fails.
    Result<orders::OrderOutcome> submit_order(const orders::OrderRequest& r) override {
        return orders::OrderOutcome{.legs = {{.role = orders::LegRole::Entry, .kind = orders::OutcomeKind::Accepted,
                                              .order_id = "1", .client_ref = r.client_ref, .reason = ""}}};
    }
};

// Every pass submits the same request object, so the spread between samples does not come from
// differing input. One sample covers the whole call, with no split between intent and outcome.
void BM_JournaledSubmitOrder(benchmark::State& state) {
    BenchFile file;
    JournalConfig config{.path = file.path(), .enabled = true, .required = true};
    journal::JournalingHandle handle(std::make_shared<AcceptingBackEnd>(), journal::Recorder::for_config(config));
    orders::OrderRequest request;
    request.account_id = "DU111";
    request.symbol = "AAPL";
    request.type = orders::OrderType::Limit;
    request.quantity = 100;
    request.limit_price = 150.25;
    std::vector<double> call_us;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto outcome = handle.submit_order(request);
        const auto done = Clock::now();
        if (!outcome) {
            state.SkipWithError(outcome.error().display().c_str());
            break;
        }
        call_us.push_back(std::chrono::duration<double, std::micro>(done - start).count());
    }
    state.counters["call_p50_us"] = percentile_us(call_us, 0.50);
    state.counters["call_p99_us"] = percentile_us(call_us, 0.99);
}
BENCHMARK(BM_JournaledSubmitOrder)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The journal is filled before the loop, outside the timing; the loop only reads, so each pass
// sees the same records.
void BM_JournalReadADay(benchmark::State& state) {
    BenchFile file;
    auto j = journal::Journal::open(file.path());
    if (!j) {
        state.SkipWithError(j.error().display().c_str());
        return;
    }
    constexpr int kDay = 10'000;
    std::vector<journal::Intent> intents;
    std::vector<Fill> fills;
    for (int i = 0; i < kDay; ++i) {
        // Intent and fill number i share the same time, running from 1000 to 10999 over the day.
        intents.push_back(intent(i, 1000 + i));
        fills.push_back(fill(i, 1000 + i));
    }
    auto ids = (*j)->record_intents(intents);
    // The fills are written only if the intents were, and ids is known to hold a value from here
    // on.
    if (!ids || !(*j)->record_fills(fills)) {
        state.SkipWithError("filling the journal failed");
        return;
    }
    // Unlike the intents, which went in with one call, the outcomes are appended one by one, so
    // this part of the setup makes 10,000 calls.
    for (std::int64_t id : *ids)
        (void)(*j)->record_outcome(id, {.kind = orders::OutcomeKind::Accepted, .order_id = std::to_string(id),
                                        .reason = "", .time_ms = 5, .source = journal::OutcomeSource::Reply, .final = false});
    std::size_t read = 0;
    for (auto _ : state) {
        auto entries = (*j)->entries(0);
        auto day_fills = (*j)->fills(0);
        if (!entries || !day_fills) {
            state.SkipWithError("reading failed");
            break;
        }
        // Overwritten on each pass, so the records counter shows the size of one read and not the
        // sum of all 20.
        read = entries->size() + day_fills->size();
        benchmark::DoNotOptimize(read);
    }
    state.counters["records"] = static_cast<double>(read);
}
BENCHMARK(BM_JournalReadADay)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
