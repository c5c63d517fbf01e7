// DxTradeStreamer and its stream thread against the DXtrade simulator: events in frame order,
// Tick on read timeouts, and the ways the thread ends.

#include "dxtrade/streamer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "dxtrade/sim_fixture.h"
#include "dxtrade/ws.h"

namespace corvane::dxtrade {
namespace {

using ::testing::ElementsAre;
using corvane::testing::DxTradeSim;
using namespace std::chrono_literals;

// Runs the streamer's thread on a scripted push channel and checks which events come out, in what
// order, and what makes the thread end. open() starts a simulator with the script and takes a
// connection through the handshake; the test moves that connection into a streamer, whose start()
// returns the event receiver and the thread. The handshake reads on for 300 ms after ACCOUNTS, so
// a frame's delay decides whether it lands in the handshake's state or reaches the streamer as an
// event. Tests finish by waiting for the thread, after the server has ended the connection or the
// receiver has been dropped.
const ws::HandshakeTimings kFast{2000ms, 300ms, 150ms};

// Wraps the script of one connection, given as a JSON object, in a whole scenario.
std::string scenario(std::string_view script) {
    return std::string(R"({"atmosphere":{"connections":[)") + std::string(script) + "]}}";
}

std::string quote(std::string_view symbol) {
    return R"({"type":"QUOTE","body":[{"symbol":")" + std::string(symbol) + R"(","bid":1}]})";
}

// The scripts here open with this message, since it is what starts the handshake's 300 ms
// countdown.
constexpr std::string_view kAccounts =
    R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":1},"availableAccounts":[{"id":1}]}})";

// A connection that has been through the handshake, and the sim behind it.
struct Opened {
    // Destroying this stops the simulator process, so an Opened must stay in scope for as long as
    // its connection is being streamed. It is declared first so that a connection still held in
    // result is destroyed before it.
    std::unique_ptr<DxTradeSim> sim;
    std::optional<ws::HandshakeResult> result;
};

// Uses EXPECT because GoogleTest's ASSERT macros need a function returning void. On failure the
// result stays empty, which is why callers assert on it before going on.
Opened open(std::string_view script) {
    Opened o;
    auto sim = DxTradeSim::start(scenario(script));
    EXPECT_TRUE(sim) << sim.error();
    if (!sim) return o;
    o.sim = std::move(*sim);
    auto result = ws::handshake(o.sim->base_url(), "c=1", kFast);
    EXPECT_TRUE(result) << result.error().display();
    if (result) o.result.emplace(std::move(*result));
    return o;
}

// Whether the thread ends within `limit` (a thread that never ends is left running detached).
bool ends_within(ThreadHandle& thread, std::chrono::seconds limit) {
    // join() has no time limit, so a helper thread does the joining and the caller waits on a
    // future instead. The promise is shared because, after a timeout, the helper may set it when
    // this function has long returned. The handle is moved from, so a thread can be passed here
    // once.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([t = std::move(thread), done]() mutable {
        t.join();
        done->set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
}

// Drops the receiver and waits for the thread to notice, so that no stream thread outlives its
// test and runs into the process's teardown.
void finish(StreamStarted& started) {
    { auto gone = std::move(started.events); }
    // The receiver must already be gone, as the thread finds out at its next send. On a quiet
    // stream that send is a Tick, so the wait has to be longer than the read timeout; 10 s covers
    // the longest used here, 5 s.
    EXPECT_TRUE(ends_within(started.thread, 10s));
}

// A short label per event: "Tick", "Quote:SYM", "Orders:n", ...
std::string label(const BrokerEvent& e) {
    if (std::holds_alternative<events::Tick>(e)) return "Tick";
    if (auto* p = std::get_if<events::PriceUpdate>(&e)) return "Quote:" + p->quote.symbol;
    if (auto* o = std::get_if<events::Orders>(&e)) return "Orders:" + std::to_string(o->orders.size());
    if (auto* a = std::get_if<events::Accounts>(&e)) return "Accounts:" + std::to_string(a->accounts.size());
    // Other events keep their variant index, so an unexpected one shows up in a comparison instead
    // of vanishing.
    return "#" + std::to_string(e.index());
}

// Events until the channel disconnects (or `limit` passes), Ticks left out.
std::vector<std::string> drain(Receiver<BrokerEvent>& events, std::chrono::milliseconds limit = 10s) {
    std::vector<std::string> out;
    // One deadline for the whole drain, not one per event: on a quiet stream a wait per event
    // would be renewed by each Tick and might never run out.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto e = events.recv_until(deadline);
        if (!e) {
            // The marker makes the caller's comparison fail if the stream is still open at the
            // deadline, even when the events before it were right.
            if (e.error() != RecvError::Disconnected) out.push_back("<timeout>");
            return out;
        }
        if (!std::holds_alternative<events::Tick>(*e)) out.push_back(label(*e));
    }
}

TEST(DxTradeStreamer, DeliversFramesQueuedSinceTheHandshakeThenEndsOnClose) {
    // The handshake stops reading 300 ms after ACCOUNTS; everything later waits in the socket.
    auto o = open(R"({"frames":[
        {"messages":[)" + std::string(kAccounts) + "," + quote("DURING") + R"(]},
        {"delay":1000,"messages":[)" + quote("AFTER") + R"(,
            {"type":"ORDERS","accountId":1,"body":[{"orderId":1},{"orderId":2}]},
            {"type":"NOBODY_KNOWS","body":{}},
            {"type":"TRADE","body":[{"symbol":"T1","last":2},{"symbol":"T2","last":3}]}]},
        {"delay":50,"messages":[)" + std::string(kAccounts) + R"(]}],
        "end":"close","endDelay":50})");
    ASSERT_TRUE(o.result);
    // DURING comes in the same frame as ACCOUNTS and belongs to the handshake's state. AFTER comes
    // 1000 ms later, well past the 300 ms, and is left for the streamer.
    EXPECT_TRUE(o.result->state.quotes.contains("DURING"));
    EXPECT_FALSE(o.result->state.quotes.contains("AFTER"));

    DxTradeStreamer streamer(std::move(o.result->connection), 200ms);
    auto started = streamer.start();
    ASSERT_TRUE(started) << started.error().display();
    // An ORDERS message gives one event for its two rows, while a TRADE message gives one for each
    // symbol. The unknown type gives none and doesn't stop the messages behind it.
    EXPECT_THAT(drain(started->events),
                ElementsAre("Quote:AFTER", "Orders:2", "Quote:T1", "Quote:T2", "Accounts:1"));
    EXPECT_TRUE(ends_within(started->thread, 10s));
}

// The connect's history answer come late (a list only of finished orders) is not laid over the
// working orders; a working list before it, and any list after it or after the window, are.
TEST(DxTradeStreamer, ALateHistoryAnswerIsNotTakenForTheWorkingOrders) {
    // Both ways a row can count as finished: one carries finalStatus, the other just a CANCELED
    // status.
    const std::string finished = R"({"type":"ORDERS","accountId":1,"body":[
        {"orderId":7,"status":"COMPLETED","finalStatus":true},{"orderId":8,"status":"CANCELED"}]})";
    const std::string working = R"({"type":"ORDERS","accountId":1,"body":[{"orderId":9,"status":"WORKING"}]})";
    // The 400 ms delay puts the lists after the handshake, so the streamer sees all three. The
    // finished list is sent twice to show that at most one is held back.
    const std::string frames = R"({"frames":[{"messages":[)" + std::string(kAccounts) + R"(]},
        {"delay":400,"messages":[)" + working + R"(]},
        {"delay":20,"messages":[)" + finished + R"(]},
        {"delay":20,"messages":[)" + finished + R"(]}],"end":"close","endDelay":50})";
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> window;
        std::vector<std::string> events;
    } cases[] = {
        {"no late answer awaited", std::nullopt, {"Orders:1", "Orders:2", "Orders:2"}},
        {"awaited", 10s, {"Orders:1", "Orders:2"}},
        {"the window passed", 0ms, {"Orders:1", "Orders:2", "Orders:2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = open(frames);
        ASSERT_TRUE(o.result);
        std::optional<std::chrono::steady_clock::time_point> until;
        // A window of 0 ms still sets a time, one that has passed when the lists arrive. That is a
        // different case from no time at all.
        if (c.window) until = std::chrono::steady_clock::now() + *c.window;
        DxTradeStreamer streamer(std::move(o.result->connection), 200ms, nullptr, FillTracker{}, until);
        auto started = streamer.start();
        ASSERT_TRUE(started) << started.error().display();
        EXPECT_EQ(drain(started->events), c.events);
        EXPECT_TRUE(ends_within(started->thread, 10s));
    }
}

TEST(DxTradeStreamer, AFrameIsDeliveredWhileTheNextIsStillOnItsWay) {
    auto o = open(R"({"frames":[
        {"messages":[)" + std::string(kAccounts) + R"(]},
        {"delay":800,"messages":[)" + quote("FIRST") + R"(]},
        {"delay":3000,"messages":[)" + quote("LATER") + R"(]}],
        "end":"close","endDelay":50})");
    ASSERT_TRUE(o.result);
    // The read timeout is longer than the gap between the frames, so a Tick can't be what pushes
    // FIRST out.
    DxTradeStreamer streamer(std::move(o.result->connection), 5000ms);
    auto started = streamer.start();
    ASSERT_TRUE(started) << started.error().display();
    // FIRST is due about 500 ms after the handshake (800 - 300) and LATER comes after this 2.5 s
    // deadline. A streamer that held a frame until the next one arrived would fail here.
    auto first = started->events.recv_until(std::chrono::steady_clock::now() + 2500ms);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(label(*first), "Quote:FIRST");
    EXPECT_THAT(drain(started->events), ElementsAre("Quote:LATER"));
    EXPECT_TRUE(ends_within(started->thread, 10s));
}

TEST(DxTradeStreamer, QuietStreamGivesTicks) {
    // A script without an end leaves the connection open and silent.
    auto o = open(R"({"frames":[{"messages":[)" + std::string(kAccounts) + "]}]}");
    ASSERT_TRUE(o.result);
    DxTradeStreamer streamer(std::move(o.result->connection), 100ms);
    auto started = streamer.start();
    ASSERT_TRUE(started);
    // More than one Tick is needed to show that a read timeout doesn't end the stream.
    for (int i = 0; i < 3; ++i) {
        auto e = started->events.recv_timeout(5s);
        ASSERT_TRUE(e) << i;
        EXPECT_EQ(label(*e), "Tick");
    }
    finish(*started);
}

TEST(DxTradeStreamer, EndsWhenTheServerDropsTheConnection) {
    // "destroy" drops the connection where other scripts use "close". The receiver must see the
    // same thing: the last quote, then a closed channel.
    auto o = open(R"({"frames":[{"messages":[)" + std::string(kAccounts) + R"(]},
        {"delay":800,"messages":[)" + quote("LAST") + R"(]}],"end":"destroy","endDelay":50})");
    ASSERT_TRUE(o.result);
    DxTradeStreamer streamer(std::move(o.result->connection), 200ms);
    auto started = streamer.start();
    ASSERT_TRUE(started);
    EXPECT_THAT(drain(started->events), ElementsAre("Quote:LAST"));
    EXPECT_TRUE(ends_within(started->thread, 10s));
}

TEST(DxTradeStreamer, ThreadEndsOnceTheReceiverIsGone) {
    // The server keeps pushing; the thread notices the dropped receiver at its next send.
    auto o = open(R"({"frames":[{"messages":[)" + std::string(kAccounts) + R"(]},
        {"delay":100,"repeat":-1,"messages":[)" + quote("Q") + "]}]}");
    ASSERT_TRUE(o.result);
    DxTradeStreamer streamer(std::move(o.result->connection), 200ms);
    auto started = streamer.start();
    ASSERT_TRUE(started);
    // Waiting for an event first makes sure that the thread is up and sending before its receiver
    // goes away.
    auto first = started->events.recv_timeout(5s);
    ASSERT_TRUE(first);
    { auto gone = std::move(started->events); }
    EXPECT_TRUE(ends_within(started->thread, 10s));
}

TEST(DxTradeStreamer, ThreadEndsOnceTheReceiverIsGoneOnAQuietStream) {
    auto o = open(R"({"frames":[{"messages":[)" + std::string(kAccounts) + "]}]}");
    ASSERT_TRUE(o.result);
    // No quotes come after the handshake, so the thread has just its Ticks to notice by; the short
    // timeout brings the next one within about 100 ms.
    DxTradeStreamer streamer(std::move(o.result->connection), 100ms);
    auto started = streamer.start();
    ASSERT_TRUE(started);
    { auto gone = std::move(started->events); }
    EXPECT_TRUE(ends_within(started->thread, 10s));  // the next Tick fails to send
}

// A message over the size limit ends a watched stream with the cause reported, not a loop on
// the closed connection.
TEST(DxTradeStreamer, AMessageOverTheLimitEndsTheStreamWithItsCause) {
    std::string big = R"({"type":"ORDERS","accountId":1,"body":[)";
    // 200 rows of 15 to 17 characters with their commas come to about 3,500 bytes, well over the
    // 2048 allowed below, while the ACCOUNTS message fits easily.
    for (int i = 0; i < 200; ++i) big += std::string(i ? "," : "") + R"({"orderId":")" + std::to_string(i) + R"("})";
    big += "]}";
    // open() isn't used because the handshake needs its own size limit. The 600 ms delay lets the
    // handshake finish first, so it is the streamer that meets the big message.
    auto sim = DxTradeSim::start(scenario(R"({"frames":[{"messages":[)" + std::string(kAccounts) +
                                          R"(]},{"delay":600,"messages":[)" + big + "]}]}"));
    ASSERT_TRUE(sim) << sim.error();
    auto result = ws::handshake((*sim)->base_url(), "c=1", kFast, ws::push_limits(2048));
    ASSERT_TRUE(result) << result.error().display();
    DxTradeStreamer streamer(std::move(result->connection), 100ms);
    // Carries the report from the stream's side to the test, which can then wait for it with a
    // time limit.
    auto [report_sender, reports] = make_channel<LinkSignal>();
    auto sender = std::make_shared<Sender<LinkSignal>>(std::move(report_sender));
    LinkWatch watch;
    // Far longer than the 600 ms before the big message, so a Lost signal can't come from silence.
    watch.silence = 10s;
    watch.report = [sender](LinkSignal signal) { sender->send(std::move(signal)); };
    // Set before start(), so the watch is in place when the thread begins to read.
    streamer.watch_link(std::move(watch));
    auto started = streamer.start();
    ASSERT_TRUE(started);
    // Nothing of the oversized message is delivered, not even the rows that would have fitted.
    EXPECT_THAT(drain(started->events), ::testing::IsEmpty());
    auto report = reports.recv_timeout(5s);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind, LinkSignalKind::Lost);
    // The frame's actual size stands between the two checked parts and is left out, so the test
    // doesn't depend on it.
    EXPECT_THAT(report->text, ::testing::StartsWith("push channel: Space limit exceeded: Frame of "));
    EXPECT_THAT(report->text, ::testing::HasSubstr("exceeds the limit of 2048 bytes"));
    EXPECT_TRUE(ends_within(started->thread, 10s));
}

TEST(DxTradeStreamer, StartsOnlyOnce) {
    auto o = open(R"({"frames":[{"messages":[)" + std::string(kAccounts) + "]}]}");
    ASSERT_TRUE(o.result);
    DxTradeStreamer streamer(std::move(o.result->connection), 100ms);
    auto first = streamer.start();
    ASSERT_TRUE(first);
    auto second = streamer.start();
    // The second call has to fail with an error value and leave the first stream alone; that one
    // is still running and is ended below.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), ErrorKind::WebSocket);
    finish(*first);
}

TEST(DxTradeStreamerFixedTimeout, QuietStreamTicksEveryFiveSeconds) {
    auto o = open(R"({"frames":[{"messages":[)" + std::string(kAccounts) + "]}]}");
    ASSERT_TRUE(o.result);
    // No read timeout is passed, so this tests the default, through the interface that callers
    // hold.
    std::unique_ptr<BrokerStreamer> streamer = std::make_unique<DxTradeStreamer>(std::move(o.result->connection));
    const auto start = std::chrono::steady_clock::now();
    auto started = streamer->start();
    ASSERT_TRUE(started);
    // Long enough for one 5 s timeout but too short for two.
    auto tick = started->events.recv_timeout(8s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(tick);
    EXPECT_EQ(label(*tick), "Tick");
    // Allows 100 ms below the 5 s for timer inaccuracy. The clock was read before start(), so the
    // thread's start-up can only lengthen the measured time.
    EXPECT_GE(elapsed, 4900ms);
    o.sim->stop();  // the thread's read then fails at once instead of after another 5 s
    finish(*started);
}

}  // namespace
}  // namespace corvane::dxtrade
