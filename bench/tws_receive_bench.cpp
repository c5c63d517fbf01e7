// The TWS receive path on a v193 order-update stream (OPEN_ORDER, ORDER_STATUS, POSITION and
// notices, built from the shared byte vectors):
// - delivered: a loopback peer sends the stream to a connected Client; its reader thread
//   decodes and routes every message, and the consumers drain the order-update and position
//   subscriptions;
// - decode only: the same bytes through the frame splitter and the decoder on one thread (the
//   reader thread's decoder, which keeps its records from one message to the next).
// The ratio and the delivered message rate are printed after the usual output.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ratio_report.h"
#include "tws/client.h"
#include "tws/codec.h"
#include "tws/fake_tws.h"
#include "tws/messages.h"
#include "tws/vectors.h"

namespace {

using namespace corvane::tws;

constexpr int kMessages = 150000;
constexpr std::size_t kChunk = 64 * 1024;  // what the reader asks the socket for

struct Stream {
    std::string bytes;
    std::size_t messages = 0;
};

// Per ten messages, in a shuffled order: three OPEN_ORDER, four ORDER_STATUS, two POSITION and
// one notice (a farm notice or an order-cancelled notice).
const Stream& stream() {
    static const Stream s = [] {
        const std::string open = testing::load_vector("s2c_open_order_lmt_v193").bytes;
        const std::string status = testing::load_vector("s2c_order_status_v193").bytes;
        const std::string position = testing::load_vector("s2c_position").bytes;
        const std::string farm = testing::load_vector("s2c_err_2104_v193").bytes;
        const std::string cancelled = testing::load_vector("s2c_err_202_v193").bytes;
        std::vector<const std::string*> mix{&open, &open, &open, &status, &status, &status,
                                            &status, &position, &position, &farm};
        std::mt19937 rng(193);
        Stream out;
        for (int i = 0; i < kMessages; i += 10) {
            mix[9] = i % 20 ? &farm : &cancelled;
            std::shuffle(mix.begin(), mix.end(), rng);
            for (const auto* m : mix) out.bytes += *m;
            out.messages += mix.size();
        }
        return out;
    }();
    return s;
}

void report(benchmark::State& state, const Stream& s) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
    state.counters["messages"] = benchmark::Counter(static_cast<double>(state.iterations() * s.messages),
                                                    benchmark::Counter::kIsRate);
}

void BM_DecodeOnly(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state) {
        FrameSplitter splitter;
        messages::Decoder decoder(193);
        std::size_t decoded = 0;
        for (std::size_t at = 0; at < s.bytes.size(); at += kChunk) {
            splitter.append(std::string_view(s.bytes).substr(at, kChunk));
            while (true) {
                auto payload = splitter.next();
                if (!payload || !*payload) break;
                auto message = decoder.decode(**payload);
                decoded += message && *message;
                benchmark::DoNotOptimize(message);
            }
        }
        if (decoded != s.messages) state.SkipWithError("not every message decoded");
    }
    report(state, s);
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Drains a subscription until the connection's end; returns the items taken.
template <class T>
std::size_t drain(Subscription<T>& subscription) {
    std::size_t n = 0;
    std::vector<T> batch;
    while (subscription.next_all(batch)) {
        for (auto& item : batch) benchmark::DoNotOptimize(item);
        n += batch.size();
    }
    return n;
}

void BM_Delivered(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state) {
        testing::FakeTws peer;
        std::mutex mutex;
        std::condition_variable subscribed;
        bool go = false;
        std::thread server([&] {
            peer.complete_handshake();
            std::unique_lock lock(mutex);
            subscribed.wait(lock, [&] { return go; });
            // Read the positions request first: closing with unread input would reset the
            // connection and the client would lose what it has not read yet.
            peer.read_frame();
            peer.send_raw(s.bytes);
            peer.drop_client();
        });
        auto client = Client::connect("127.0.0.1", peer.port(), 7);
        auto updates = client ? (*client)->order_updates() : std::unexpected(client.error());
        auto positions = client ? (*client)->req_positions() : std::unexpected(client.error());
        {
            std::lock_guard lock(mutex);
            go = true;
        }
        subscribed.notify_one();
        std::size_t delivered = 0;
        if (updates && positions) {
            std::thread position_reader([&] { delivered += drain(*positions); });
            const std::size_t orders = drain(*updates);
            position_reader.join();
            delivered += orders;
        }
        server.join();
        if (delivered != s.messages) {
            const std::string why = "delivered " + std::to_string(delivered) + " of " + std::to_string(s.messages);
            state.SkipWithError(why.c_str());
            break;
        }
    }
    report(state, s);
}
BENCHMARK(BM_Delivered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return corvane::bench::run_with_ratios(
        argc, argv, {{"TWS delivered (reader, routing, subscriptions) / decode only", "BM_Delivered", "BM_DecodeOnly", 0.8}},
        {{"BM_Delivered", 2e6}});
}
