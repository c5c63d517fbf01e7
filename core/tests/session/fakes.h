/*
 * Lets a test script a back end and watch what is asked of it, without any network. A test queues
 * sessions or errors in a FakeConnector, whose connector() function uses up one per call and turns
 * a FakeSession into a BrokerSession. Handle and StreamControl are held by shared pointer, so the
 * test can go on inspecting calls and pushing events after the session is handed over. Events flow
 * only between the streamer's start() and the control's end(). The handle, the stream control and
 * the connector each guard their changing state with a mutex of their own, and events_until
 * collects what comes out of a channel.
 */
#pragma once
// Stand-ins for a back end: a handle that records what it is asked and answers as told, a
// streamer whose channel and link reports the test drives, and a connector that hands out
// prepared sessions and records the configurations it was given.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "broker.h"
#include "config.h"

namespace corvane::testing {

// Requests go through answer() or status(), which log the call and use up a pending failure. The
// keep-alive, disconnect() and the plain getters bypass that path.
class FakeHandle : public BrokerHandle {
public:
    explicit FakeHandle(std::string name = "fake") : name_(std::move(name)) {}

    // What was asked, in order ("place_order AAPL", "get_positions", ...).
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The next answer of every request that can fail (one use); success otherwise.
    void fail_next(Error error) {
        std::lock_guard lock(mutex_);
        // Holds one failure at a time: a second call before any request replaces the first error.
        failure_ = std::move(error);
    }
    // Unlike fail_next, this answer stays in force until it is replaced; it starts as success.
    void set_keep_alive(Status answer) {
        std::lock_guard lock(mutex_);
        keep_alive_ = std::move(answer);
    }
    std::atomic<bool> link_up{true};
    // Counted apart, since disconnect() adds nothing to calls() and leaves link_up as it was.
    std::atomic<int> disconnects{0};
    std::atomic<std::int32_t> next_id{0};  // next_order_id(): 0 for none
    BrokerCapabilities caps;  // set before the layer opens

    // Only the symbol is logged; side, quantity, price and the rest are ignored, so a test cannot
    // check them through calls().
    Result<std::string> place_order(std::string_view symbol, std::string_view, double, std::string_view,
                                    std::optional<double>, std::string_view, std::optional<std::string_view>,
                                    std::optional<std::string_view>, std::optional<double>) override {
        return answer<std::string>("place_order " + std::string(symbol), "placed");
    }
    Result<std::string> cancel_order(std::string_view, std::string_view id) override {
        return answer<std::string>("cancel_order " + std::string(id), "cancelled");
    }
    Result<std::string> close_position(std::string_view code, std::string_view) override {
        return answer<std::string>("close_position " + std::string(code), "closed");
    }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override {
        return answer<std::vector<SymbolSuggest>>("search_symbol " + std::string(text), {});
    }
    Result<Instrument> get_instrument_info(std::string_view symbol) override {
        return answer<Instrument>("get_instrument_info " + std::string(symbol), {});
    }
    Status switch_account(std::string_view id) override { return status("switch_account " + std::string(id)); }
    Status subscribe_quotes(const std::vector<std::string>& symbols) override {
        return status("subscribe_quotes " + join(symbols));
    }
    Status watch_quotes(const std::vector<std::string>& symbols) override {
        return status("watch_quotes " + join(symbols));
    }
    // Success gives an empty list, whatever positions the FakeSession's state holds.
    Result<std::vector<Position>> get_positions() override {
        return answer<std::vector<Position>>("get_positions", {});
    }
    Result<std::vector<Order>> get_orders() override { return answer<std::vector<Order>>("get_orders", {}); }
    std::string broker_name() const override { return name_; }
    BrokerCapabilities capabilities() const override { return caps; }
    bool connected() const override { return link_up.load(); }
    Status request_order_history(std::int64_t, std::int64_t) override { return status("request_order_history"); }
    void disconnect() override { ++disconnects; }
    std::optional<std::int32_t> next_order_id() const override {
        // Loaded once, so the value tested against 0 is the value returned. The id does not
        // advance by itself: repeated calls give the same one until the test changes it.
        const std::int32_t id = next_id.load();
        if (id == 0) return std::nullopt;
        return id;
    }
    // Logged like other requests, but it neither returns nor uses up the error set by fail_next,
    // so a periodic keep-alive cannot swallow a failure meant for another request.
    Status keep_alive() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("keep_alive");
        return keep_alive_;
    }
    Result<std::string> close_holding(const Position&, std::optional<double>, std::string_view) override {
        return answer<std::string>("close_holding", "closing");
    }

private:
    // Joins with commas: AAPL and MSFT give "AAPL,MSFT". An empty list gives an empty string, so
    // the logged call then ends in a space.
    static std::string join(const std::vector<std::string>& items) {
        std::string out;
        for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
        return out;
    }
    // The call is logged before the failure is looked at, so refused requests show up in calls()
    // too.
    template <class T>
    Result<T> answer(std::string call, T value) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (failure_) {
            Error e = std::move(*failure_);
            // Moving the error out leaves the optional engaged; without the reset every later
            // request would fail as well.
            failure_.reset();
            return std::unexpected(std::move(e));
        }
        return value;
    }
    Status status(std::string call) {
        // A Status carries no value, so a dummy bool goes through answer() to share its logging
        // and failure handling.
        auto r = answer<bool>(std::move(call), true);
        if (!r) return std::unexpected(r.error());
        return {};
    }

    const std::string name_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::optional<Error> failure_;
    Status keep_alive_;
};

// The test's side of a started FakeStreamer.
struct StreamControl {
    std::mutex mutex;
    std::optional<Sender<BrokerEvent>> sender;  // dropping it ends the stream
    LinkWatch watch;                            // what the layer asked for
    bool started = false;

    void send(BrokerEvent event) {
        std::lock_guard lock(mutex);
        // Before start() and after end() there is no sender, and the event is silently dropped.
        if (sender) sender->send(std::move(event));
    }
    void report(LinkSignal signal) {
        // The callback is copied under the lock and called after it is released, so a callback
        // that comes back to this control does not deadlock on the non-recursive mutex.
        std::function<void(LinkSignal)> to;
        {
            std::lock_guard lock(mutex);
            to = watch.report;
        }
        if (to) to(std::move(signal));
    }
    // The back end's order on a lost link: the report, then the channel's end.
    void end(std::optional<std::string> cause) {
        // Must come before the lock below, because report() takes the same mutex. Without a cause
        // the stream just ends and no Lost is reported.
        if (cause) report({LinkSignalKind::Lost, *cause});
        std::lock_guard lock(mutex);
        sender.reset();
    }
};

class FakeStreamer : public BrokerStreamer {
public:
    explicit FakeStreamer(std::shared_ptr<StreamControl> control) : control_(std::move(control)) {}
    void watch_link(LinkWatch watch) override {
        std::lock_guard lock(control_->mutex);
        control_->watch = std::move(watch);
    }
    // The test's control gets the sending end and the caller the receiving one. The thread handle
    // is empty, as events are sent from whichever thread calls send(). Starting again replaces the
    // sender, which ends the earlier stream.
    Result<StreamStarted> start() override {
        auto [tx, rx] = make_channel<BrokerEvent>();
        std::lock_guard lock(control_->mutex);
        control_->sender.emplace(std::move(tx));
        control_->started = true;
        return StreamStarted{std::move(rx), ThreadHandle()};
    }

private:
    std::shared_ptr<StreamControl> control_;
};

// One prepared session: its snapshot state, its handle and the control of its stream.
struct FakeSession {
    AppState state;
    std::shared_ptr<FakeHandle> handle = std::make_shared<FakeHandle>();
    std::shared_ptr<StreamControl> stream = std::make_shared<StreamControl>();
    std::optional<std::int32_t> client_id;

    // Good for one use, since the state is moved out. Copies of a FakeSession share handle and
    // stream, so a copy kept by the test still controls the session that was taken.
    BrokerSession take() {
        return BrokerSession{.state = std::move(state), .handle = handle,
                             .streamer = std::make_unique<FakeStreamer>(stream), .client_id = client_id,
                             .finished_orders = {}};
    }
};

// Hands out the prepared outcomes in order (an error, or a session); records each config.
class FakeConnector {
public:
    void add(FakeSession session) {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(session));
    }
    void add(Error error) {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(error));
    }
    std::vector<Config> configs() const {
        std::lock_guard lock(mutex_);
        return configs_;
    }
    // The returned function captures this, so the FakeConnector must outlive it.
    std::function<Result<BrokerSession>(const Config&)> connector() {
        return [this](const Config& config) -> Result<BrokerSession> {
            std::lock_guard lock(mutex_);
            // Recorded before the outcome is chosen, so configs() counts failed attempts too,
            // including those made once the queue is empty.
            configs_.push_back(config);
            if (outcomes_.empty()) return std::unexpected(Error::config("nothing prepared"));
            auto next = std::move(outcomes_.front());
            outcomes_.pop_front();
            if (auto* e = std::get_if<Error>(&next)) return std::unexpected(std::move(*e));
            return std::get<FakeSession>(next).take();
        };
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::variant<FakeSession, Error>> outcomes_;
    std::vector<Config> configs_;
};

// Takes events until `pred` accepts one or `timeout` passes; returns everything taken.
inline std::vector<BrokerEvent> events_until(Receiver<BrokerEvent>& rx, const std::function<bool(const BrokerEvent&)>& pred,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::vector<BrokerEvent> seen;
    // One deadline covers the whole loop, so a steady flow of unwanted events cannot prolong the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto e = rx.recv_until(deadline);
        // Running out of time is no error here: the caller must check whether the last event is
        // the one it wanted.
        if (!e) return seen;
        seen.push_back(std::move(*e));
        if (pred(seen.back())) return seen;
    }
}

inline std::optional<events::LinkStatus> link_of(const BrokerEvent& e) {
    if (auto* l = std::get_if<events::LinkStatus>(&e)) return *l;
    return std::nullopt;
}

// Events other than a link status never match, because link_of gives nothing for them and the
// phase is then not read.
inline std::function<bool(const BrokerEvent&)> is_phase(events::LinkPhase phase) {
    return [phase](const BrokerEvent& e) { return link_of(e) && link_of(e)->phase == phase; };
}

}  // namespace corvane::testing
