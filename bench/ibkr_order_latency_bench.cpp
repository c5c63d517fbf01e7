// Order latency of the IBKR back end: IbkrHandle::place_order against an in-process TWS peer on
// loopback that completes the handshake, reads every PLACE_ORDER and answers it at once with an
// ORDER_STATUS. Per order, from the call:
// - wire: to the request's last byte read on the peer's socket;
// - answer: to place_order's return ("Order N submitted": TWS confirms nothing synchronously).
// Reported as p50 and p99 in microseconds. The client's pacer is off here (TWS takes 50 messages
// a second, so every 51st order of a burst would wait for the pacer's window, 1.1 s, and that
// wait would be the p99): the pacer's own delay is measured apart, below.
// The journaled run sends the same orders through the order journal (journal/journaling_handle.h):
// its durable intent record comes before the wire, the outcome after; the journal file is in the
// system's temporary folder.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <filesystem>

#include <unistd.h>

#include "ibkr/handle.h"
#include "journal/journaling_handle.h"
#include "tws/client.h"
#include "tws/fake_tws.h"
#include "tws/pacer.h"

namespace {

using Clock = std::chrono::steady_clock;
using corvane::tws::testing::FakeTws;

// The peer's side: the time each PLACE_ORDER was read whole, handed to the benchmark thread.
class Peer {
public:
    explicit Peer(FakeTws& tws) : tws_(tws) {}

    void run() {
        try {
            for (;;) {
                auto fields = tws_.read_frame();
                if (fields.empty() || fields[0] != "3") continue;  // only PLACE_ORDER is timed
                const auto read_at = Clock::now();
                tws_.send({"3", fields.at(1), "Submitted", "0", "1", "0", "1", "0", "0", "2001", "", "0"});
                {
                    std::lock_guard lock(mutex_);
                    reads_.push_back(read_at);
                }
                ready_.notify_one();
            }
        } catch (const std::exception&) {
            // the client closed the connection: the run is over
        }
    }

    // The read time of the n-th order (from 0), waiting for it.
    Clock::time_point read_time(std::size_t n) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return reads_.size() > n; });
        return reads_[n];
    }

private:
    FakeTws& tws_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Clock::time_point> reads_;
};

double percentile_us(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[at];
}

// `journaled`: the handle behind the order journal.
void run_orders(benchmark::State& state, bool journaled) {
    FakeTws tws;
    auto pending = std::async(std::launch::async, [port = tws.port()] {
        corvane::tws::ConnectOptions options;
        options.pacing.messages = 0;  // no rate limit: the core alone
        return corvane::tws::Client::connect("127.0.0.1", port, 2001, options);
    });
    tws.complete_handshake(193, 1);
    auto client = pending.get();
    if (!client) {
        state.SkipWithError("connect failed");
        return;
    }
    auto handle = std::make_shared<corvane::ibkr::IbkrHandle>(
        std::make_shared<std::atomic<bool>>(false),
        std::shared_ptr<corvane::tws::Client>(std::move(*client)), "DU111");
    const auto journal_dir = std::filesystem::temp_directory_path() /
                             ("corvane-order-bench-" + std::to_string(::getpid()));
    std::shared_ptr<corvane::BrokerHandle> sender = handle;
    if (journaled) {
        std::filesystem::remove_all(journal_dir);
        corvane::JournalConfig config{.path = (journal_dir / "journal.db").string(), .enabled = true,
                                      .required = true};
        sender = std::make_shared<corvane::journal::JournalingHandle>(
            handle, corvane::journal::Recorder::for_config(config));
    }
    Peer peer(tws);
    std::thread peer_thread([&] { peer.run(); });

    std::vector<double> wire_us;
    std::vector<double> answer_us;
    std::size_t n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto placed = sender->place_order("AAPL", "BUY", 100, "LIMIT", 150.25, "DAY", std::nullopt,
                                          std::nullopt);
        const auto answered = Clock::now();
        if (!placed) {
            state.SkipWithError(placed.error().display().c_str());
            break;
        }
        const auto read_at = peer.read_time(n++);
        wire_us.push_back(std::chrono::duration<double, std::micro>(read_at - start).count());
        answer_us.push_back(std::chrono::duration<double, std::micro>(answered - start).count());
    }
    handle->disconnect();  // the peer's next read ends
    peer_thread.join();
    sender.reset();
    if (journaled) std::filesystem::remove_all(journal_dir);

    state.counters["wire_p50_us"] = percentile_us(wire_us, 0.50);
    state.counters["wire_p99_us"] = percentile_us(wire_us, 0.99);
    state.counters["answer_p50_us"] = percentile_us(answer_us, 0.50);
    state.counters["answer_p99_us"] = percentile_us(answer_us, 0.99);
}
void BM_IbkrPlaceOrder(benchmark::State& state) { run_orders(state, false); }
void BM_IbkrPlaceOrderJournaled(benchmark::State& state) { run_orders(state, true); }
BENCHMARK(BM_IbkrPlaceOrder)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IbkrPlaceOrderJournaled)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The pacer's cost per turn while the rate leaves room (taken and released, one send noted):
// what every request pays with the default limits when it does not wait.
void BM_PacerTurn(benchmark::State& state) {
    corvane::tws::Pacer pacer(corvane::tws::PacerLimits{1'000'000'000, std::chrono::milliseconds(1)});
    for (auto _ : state) {
        auto turn = pacer.take(corvane::tws::Urgency::Urgent);
        pacer.sent();
    }
}
BENCHMARK(BM_PacerTurn)->Iterations(20000)->Unit(benchmark::kNanosecond);

// The pacer's delay with the default limits (50 messages per 1.1 s) for a burst of orders placed
// one after another, each `spacing` (about the core's p50) after the previous one went out: the
// wait it adds to each, computed from its send rule without sleeping through it.
void BM_PacerBurstDelay(benchmark::State& state) {
    const corvane::tws::PacerLimits limits;
    const auto spacing = std::chrono::microseconds(10);
    const auto orders = static_cast<std::size_t>(state.range(0));
    std::vector<double> delay_ms;
    for (auto _ : state) {
        delay_ms.clear();
        std::deque<Clock::time_point> sent;
        for (std::size_t i = 0; i < orders; ++i) {
            const auto asked = sent.empty() ? Clock::time_point{} : sent.back() + spacing;
            const auto at = corvane::tws::next_send_time(sent, asked, limits);
            delay_ms.push_back(std::chrono::duration<double, std::milli>(at - asked).count());
            sent.push_back(at);
            while (sent.size() > static_cast<std::size_t>(limits.messages)) sent.pop_front();
        }
        benchmark::DoNotOptimize(delay_ms.data());
    }
    state.counters["delay_p50_ms"] = percentile_us(delay_ms, 0.50);
    state.counters["delay_p99_ms"] = percentile_us(delay_ms, 0.99);
    state.counters["delay_max_ms"] = percentile_us(delay_ms, 1.0);
}
BENCHMARK(BM_PacerBurstDelay)->Arg(50)->Arg(51)->Arg(200)->Iterations(10)->Unit(benchmark::kMicrosecond);

}  // namespace
