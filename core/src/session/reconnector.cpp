#include "session/reconnector.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "session/snapshot_events.h"
#include "util/diag.h"

namespace corvane::session {

namespace {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Reconnector::Reconnector(Config config, LinkTimings timings, Connector connect, Sender<BrokerEvent> out)
    : config_(std::move(config)),
      timings_(timings),
      connect_(std::move(connect)),
      out_(std::move(out)),
      journal_(journal::Recorder::for_config(config_.journal)) {}

Reconnector::~Reconnector() { stop(); }

Status Reconnector::start(BrokerSession& first) {
    // The handle may outlive the layer: its hooks reach the keep-alive only while it exists.
    auto weak_keep_alive = std::make_shared<std::weak_ptr<KeepAlive>>();
    handle_ = std::make_shared<LinkHandle>(
        first.handle->broker_name(), first.handle->capabilities(), first.state.current_account_id(),
        [weak_keep_alive](std::uint64_t generation, const Error& error) {
            // A refusal is the cause of a loss the check confirms; an unanswered request is not.
            if (auto k = weak_keep_alive->lock())
                k->check_now(generation, session_refused(error) ? error.display() : std::string());
        },
        [inbox = inbox_] { inbox->stop(); },
        [inbox = inbox_](std::uint64_t generation, const std::string& account) {
            inbox->post(generation, {LinkSignalKind::Renew, fmt::format("switched to account {}", account)});
        });
    keep_alive_ = std::make_shared<KeepAlive>(
        handle_, timings_.keep_alive, [inbox = inbox_](std::uint64_t generation, std::string cause) {
            inbox->post(generation, {LinkSignalKind::Lost, std::move(cause)});
        });
    *weak_keep_alive = keep_alive_;

    first_client_id_ = first.client_id;
    follower_.emplace(journal_, first.handle->broker_name());
    if (auto adopted = adopt(first); !adopted) return adopted;
    emit_link(events::LinkPhase::Connected, "", now_ms());
    thread_ = std::thread([this] { run(); });
    return {};
}

void Reconnector::stop() {
    inbox_->stop();
    if (thread_.joinable()) thread_.join();
    else if (handle_) drop_session("the session has ended");  // the thread never ran
    keep_alive_.reset();
}

void Reconnector::run() {
    while (!inbox_->stopping()) {
        if (phase_ == Phase::Idle) {
            // Gave up: nothing to forward, nothing to try until the layer ends.
            inbox_->sleep(timings_.poll);
            continue;
        }
        pump();
        take_signals();
    }
    drop_session("the session has ended");
    // The front end sees the end of the channel once nothing more can come.
    Sender<BrokerEvent> closing = std::move(out_);
}

void Reconnector::pump() {
    batch_.clear();
    auto got = stream_->recv_all_until(batch_, std::chrono::steady_clock::now() + timings_.poll);
    for (const std::string& line : unsettled_.still_unknown(std::chrono::steady_clock::now())) util::diag("{}", line);
    if (got) {
        for (const BrokerEvent& event : batch_)
            if (const auto* fills = std::get_if<events::Fills>(&event)) journal_->fills(fills->fills);
        if (follower_) follower_->on_events(batch_, now_ms());
        settle(batch_);
        if (!out_.send_all(batch_)) inbox_->stop();  // nobody listens any more
        return;
    }
    if (got.error() != RecvError::Disconnected) return;
    // The back end reports why before its channel ends; without a report this is the cause. The
    // session is replaced anyway, so what else was reported about it is moot but its warnings.
    std::string cause = "the event stream ended";
    for (auto& item : inbox_->take()) {
        if (item.generation != generation_) continue;
        if (item.signal.kind == LinkSignalKind::Lost) {
            cause = std::move(item.signal.text);
            break;
        }
        if (item.signal.kind == LinkSignalKind::Warning) on_signal(item.signal);
    }
    lose(std::move(cause));
}

void Reconnector::take_signals() {
    for (const auto& item : inbox_->take()) {
        if (item.generation != generation_ || phase_ == Phase::Idle) continue;
        on_signal(item.signal);
    }
}

void Reconnector::on_signal(const LinkSignal& signal) {
    switch (signal.kind) {
        case LinkSignalKind::Lost:
            lose(signal.text);
            return;
        case LinkSignalKind::BrokerDown:
            // The session holds; its requests would only be refused or go nowhere until the
            // broker says its link is back.
            if (phase_ != Phase::Up) return;
            util::diag("[link] {}", signal.text);
            phase_ = Phase::BrokerDown;
            handle_->detach(signal.text);
            emit_link(events::LinkPhase::Lost, signal.text, now_ms());
            return;
        case LinkSignalKind::Restored:
            if (phase_ != Phase::BrokerDown) return;
            util::diag("[link] {}", signal.text);
            phase_ = Phase::Up;
            emit_link(events::LinkPhase::Restored, signal.text, now_ms());
            handle_->attach(inner_, generation_);
            emit_link(events::LinkPhase::Connected, "", now_ms());
            return;
        case LinkSignalKind::RestoredDataLost:
            // Every subscription of the session is gone: a fresh session asks for all of them.
            util::diag("[link] {}: opening a fresh session", signal.text);
            drop_session(signal.text);
            reconnect(signal.text, now_ms(), true);
            return;
        case LinkSignalKind::Warning:
            util::diag("[link] {}", signal.text);
            return;
        case LinkSignalKind::Renew:
            // The account's lists come with a fresh session; nothing was lost, so no loss is told.
            util::diag("[link] {}: opening a fresh session for its lists", signal.text);
            drop_session(signal.text);
            reconnect(signal.text, now_ms(), true);
            return;
    }
}

void Reconnector::lose(std::string cause) {
    const auto since = now_ms();
    util::diag("[link] lost: {}", cause);
    emit_link(events::LinkPhase::Lost, cause, since);
    drop_session(cause);
    reconnect(std::move(cause), since, false);
}

void Reconnector::drop_session(const std::string& why) {
    handle_->detach(why);
    if (inner_) {
        if (const auto next = inner_->next_order_id(); next && (!order_id_floor_ || *next > *order_id_floor_))
            order_id_floor_ = next;
        inner_->disconnect();  // IBKR: ends its stream threads and closes the socket
        if (first_client_id_) unsettled_.session_lost(client_id_);
    }
    inner_.reset();
    stream_.reset();  // a DXtrade stream thread ends at its next send
    ++generation_;
    phase_ = Phase::Idle;
}

void Reconnector::reconnect(std::string cause, std::int64_t since_ms, bool at_once) {
    // TWS tells a client's own orders by its client id: the first session's id keeps them ours
    // whenever TWS lets us have it again.
    client_id_ = first_client_id_;
    for (std::uint32_t attempt = 1;; ++attempt) {
        if (timings_.max_attempts != 0 && attempt > timings_.max_attempts) {
            const std::string final_cause =
                fmt::format("gave up after {} attempts: {}", timings_.max_attempts, cause);
            util::diag("[link] {}", final_cause);
            handle_->detach(final_cause);
            emit_link(events::LinkPhase::Lost, final_cause, since_ms);
            return;
        }
        const auto delay = at_once && attempt == 1 ? std::chrono::milliseconds(0) : backoff_delay(timings_, attempt);
        emit_link(events::LinkPhase::Reconnecting, cause, since_ms, static_cast<int>(attempt), now_ms() + delay.count());
        handle_->detach(fmt::format("reconnecting (attempt {}): {}", attempt, cause));
        if (inbox_->sleep(delay)) return;

        auto session = connect_(reconnect_config());
        if (!session) {
            cause = session.error().display();
            util::diag("[link] reconnect attempt {} failed: {}", attempt, cause);
            next_client_id_if_refused(cause);
            continue;
        }
        // The snapshot is taken before the stream starts, so a change between the two is in one
        // or the other.
        AppState state = std::move(session->state);
        if (auto adopted = adopt(*session); !adopted) {
            cause = adopted.error().display();
            util::diag("[link] reconnect attempt {} failed: {}", attempt, cause);
            continue;
        }
        util::diag("[link] reconnected after {} attempt(s)", attempt);
        emit_link(events::LinkPhase::Restored, "", now_ms());
        auto fresh = snapshot_events(std::move(state));
        // Its lists and, after them, its executions (the snapshot's Fills) settle what they can.
        settle(fresh);
        for (auto& event : fresh) emit(std::move(event));
        emit_link(events::LinkPhase::Connected, "", now_ms());
        return;
    }
}

Status Reconnector::adopt(BrokerSession& session) {
    const std::uint64_t generation = ++generation_;
    LinkWatch watch = link_watch(timings_);
    watch.report = [inbox = inbox_, generation](LinkSignal signal) { inbox->post(generation, std::move(signal)); };
    session.streamer->watch_link(std::move(watch));
    auto started = session.streamer->start();
    if (!started) {
        session.handle->disconnect();
        return std::unexpected(started.error());
    }
    stream_ = std::move(started->events);
    inner_ = session.handle;
    client_id_ = session.client_id;
    if (session.client_id && std::find(own_client_ids_.begin(), own_client_ids_.end(), *session.client_id) ==
                                 own_client_ids_.end())
        own_client_ids_.push_back(*session.client_id);
    const auto watched = handle_->watched();
    ask_for_quotes(watched);
    handle_->attach(inner_, generation);
    // A watch list changed while the quotes were asked for was refused as not connected.
    if (const auto now_watched = handle_->watched(); now_watched != watched) ask_for_quotes(now_watched);
    phase_ = Phase::Up;
    return {};
}

void Reconnector::ask_for_quotes(const std::optional<std::vector<std::string>>& symbols) {
    if (!symbols) return;
    if (auto asked = inner_->watch_quotes(*symbols); !asked)
        util::diag("[link] asking for the watched quotes again failed: {}", asked.error());
}

Config Reconnector::reconnect_config() const {
    Config config = config_;
    if (auto account = handle_->selected_account()) config.account.id = std::move(account);
    config.broker.exact_client_id = client_id_;
    config.broker.own_client_ids = own_client_ids_;
    config.broker.order_id_floor = order_id_floor_;
    return config;
}

void Reconnector::next_client_id_if_refused(const std::string& cause) {
    // 326: TWS still holds a connection with the id (its end of the old one has not closed).
    if (!client_id_ || cause.find("TWS error 326 ") == std::string::npos) return;
    const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(*client_id_) + 1u);
    util::diag("[link] client id {} is in use: the next attempt uses {}", *client_id_, next);
    client_id_ = next;
}

void Reconnector::settle(std::vector<BrokerEvent>& events) {
    if (!first_client_id_) return;
    std::vector<BrokerEvent> settled;
    for (auto& event : events) {
        if (auto* orders = std::get_if<events::Orders>(&event)) unsettled_.on_orders(*orders);
        else if (auto* fills = std::get_if<events::Fills>(&event))
            for (auto& told : unsettled_.on_fills(fills->fills)) settled.push_back(std::move(told));
    }
    for (auto& told : settled) events.push_back(std::move(told));
}

void Reconnector::emit(BrokerEvent event) {
    if (!out_.send(std::move(event))) inbox_->stop();
}

void Reconnector::emit_link(events::LinkPhase phase, std::string cause, std::int64_t since_ms, int attempt,
                            std::optional<std::int64_t> next_try_ms) {
    emit(events::LinkStatus{phase, std::move(cause), since_ms, attempt, next_try_ms});
}

}  // namespace corvane::session
