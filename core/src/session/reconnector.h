#pragma once
// The layer's thread: forwards the current session's events, takes the link signals, and
// replaces a lost session with backoff. Owns the current session's event receiver and handle.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "journal/recorder.h"
#include "journal/session_follower.h"
#include "session/signal_inbox.h"
#include "session/keep_alive.h"
#include "session/link_handle.h"
#include "session/lasting_session.h"
#include "session/unsettled_orders.h"

namespace corvane::session {

class Reconnector {
public:
    Reconnector(Config config, LinkTimings timings, Connector connect, Sender<BrokerEvent> out);
    ~Reconnector();
    Reconnector(const Reconnector&) = delete;
    Reconnector& operator=(const Reconnector&) = delete;

    // Takes the first session (its state is the caller's) and starts the thread; the first
    // event out is Connected.
    Status start(BrokerSession& first);
    const std::shared_ptr<LinkHandle>& handle() const { return handle_; }
    // Ends the layer and disconnects the current session; waits for a connect in progress.
    void stop();

private:
    enum class Phase { Up, BrokerDown, Idle };

    void run();
    void pump();
    void take_signals();
    void on_signal(const LinkSignal& signal);
    // The stream ended or the link is gone: drop the session and reconnect.
    void lose(std::string cause);
    // Drops the current session; signals about it are ignored from now on.
    void drop_session(const std::string& why);
    // Attempts with backoff until one succeeds, the attempts run out or the layer stops. The
    // first attempt waits no backoff when `at_once`.
    void reconnect(std::string cause, std::int64_t since_ms, bool at_once);
    // Starts the session's stream under a new generation and asks again for the watched quotes.
    Status adopt(BrokerSession& session);
    // Asks the current session for the watched quotes (the front end's last wish), if any.
    void ask_for_quotes(const std::optional<std::vector<std::string>>& symbols);
    Config reconnect_config() const;
    // A connect refused because the client id is in use moves the next attempt to the next id;
    // every reconnect starts again from the first session's id.
    void next_client_id_if_refused(const std::string& cause);
    void emit(BrokerEvent event);
    // What goes out passes here first: orders of unknown outcome are carried (IBKR sessions).
    void settle(std::vector<BrokerEvent>& events);
    void emit_link(events::LinkPhase phase, std::string cause, std::int64_t since_ms, int attempt = 0,
                   std::optional<std::int64_t> next_try_ms = std::nullopt);

    const Config config_;
    const LinkTimings timings_;
    const Connector connect_;
    Sender<BrokerEvent> out_;
    std::shared_ptr<SignalInbox> inbox_ = std::make_shared<SignalInbox>();
    std::shared_ptr<LinkHandle> handle_;
    std::shared_ptr<KeepAlive> keep_alive_;
    // The journal the stream's fills are appended to (the sessions' handles record the orders).
    std::shared_ptr<journal::Recorder> journal_;
    // Records the end of an order placed through the sessions while they watch it.
    std::optional<journal::SessionFollower> follower_;

    // The thread's own.
    Phase phase_ = Phase::Idle;
    std::uint64_t generation_ = 0;
    std::shared_ptr<BrokerHandle> inner_;
    std::optional<std::int32_t> first_client_id_;  // the first session's TWS client id
    std::optional<std::int32_t> client_id_;        // the id the next attempt asks for
    std::vector<std::int32_t> own_client_ids_;     // every id a session of this layer had
    std::optional<std::int32_t> order_id_floor_;   // above every order id a session used
    UnsettledOrders unsettled_{timings_.unknown_settle};
    std::optional<Receiver<BrokerEvent>> stream_;
    std::vector<BrokerEvent> batch_;
    std::thread thread_;
};

}  // namespace corvane::session
