#pragma once
// One API session with TWS: the socket, the handshake, the reader thread that decodes frames
// and hands them to the router, the send path, and the session's own state (accounts, ids).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.h"
#include "tws/client.h"
#include "tws/codec.h"
#include "tws/messages.h"
#include "tws/pacer.h"
#include "tws/router.h"
#include "tws/socket.h"

namespace corvane::tws {

class Connection {
public:
    // Connects and completes the handshake (server version, START_API, accounts, first order
    // id) within options.handshake_timeout, then starts the reader thread.
    static Result<std::shared_ptr<Connection>> open(std::string_view host, std::uint16_t port,
                                                    int client_id, const ConnectOptions& options);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Ends every subscription with the text, closes the socket and joins the reader. Idempotent;
    // never call it from the reader thread.
    void close(const std::string& text);
    // Stops sending and writing (TWS reads everything sent, then the end), reads what TWS still
    // sends until it closes or `linger` has passed, then close(text). Closing with replies
    // unread would reset the connection and make TWS drop requests it had not read yet.
    void close_gracefully(std::chrono::milliseconds linger, const std::string& text);
    bool is_open() const { return open_.load(); }
    std::chrono::steady_clock::time_point last_received() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(last_received_.load(std::memory_order_relaxed)));
    }

    // The right to write one request: a turn of the pacer (which keeps the message rate within
    // TWS's limit), then the send lock.
    struct SendLock {
        Pacer::Turn turn;
        std::unique_lock<std::mutex> lock;
    };

    // Frames and writes one request payload.
    Status send(std::string_view payload, Urgency urgency = Urgency::Normal);
    // The send lock, held across a routing change and the request it stands for, so that the
    // two reach TWS as one step: no other request goes out between them. Orders and cancels
    // ask with Urgency::Urgent and go before waiting requests of other kinds.
    SendLock lock_sending(Urgency urgency = Urgency::Normal) {
        Pacer::Turn turn = pacer_.take(urgency);
        return SendLock{std::move(turn), std::unique_lock(send_mutex_)};
    }
    // send() for a caller that holds lock_sending().
    Status send_locked(std::string_view payload);
    // "not connected to TWS", with the reason the connection closed when it did.
    Error not_connected() const;
    // Takes the next order id and sends the payload build(id) makes, both under the send lock:
    // TWS refuses an id below one it has already seen (error 103), so ids must leave in the
    // order they were taken. Returns the id sent.
    Result<int> send_new_order(const std::function<Result<std::string>(int)>& build);

    Router& router() { return router_; }
    int server_version() const { return server_version_; }
    const std::string& connection_time() const { return connection_time_; }
    int client_id() const { return client_id_; }
    std::vector<std::string> managed_accounts() const;
    int next_order_id() { return next_order_id_.fetch_add(1); }
    int peek_next_order_id() const { return next_order_id_.load(); }
    // Never lowers the next order id.
    void raise_next_order_id(int id);
    int next_request_id() { return next_request_id_.fetch_add(1); }

private:
    Connection(Socket socket, int client_id, std::function<void(const std::string&)> on_diagnostic,
               PacerLimits pacing)
        : socket_(std::move(socket)),
          client_id_(client_id),
          on_diagnostic_(std::move(on_diagnostic)),
          pacer_(pacing) {}

    // `deadline` is the one of open(): the TCP connect and the handshake share one bound.
    Status handshake(const ConnectOptions& options, Deadline deadline);
    // Writes handshake bytes under a pacer turn, counted like every later request.
    Status write_counted(std::string_view bytes);
    Status start_reader();
    void reader_loop();
    void read_until_end();
    bool dispatch_received();
    // Applies session-level messages (accounts, order ids) before routing.
    void apply(const messages::Incoming& message);
    // Ends every route with the text, which stays as the reason for later requests.
    void end_routes(const std::string& text);
    // Messages this client does not use and undecodable ones (reported) give nullopt.
    std::optional<messages::Incoming> decode(std::string_view payload);
    void report(const std::string& line) const;
    void note_received();

    Socket socket_;
    const int client_id_;
    const std::function<void(const std::string&)> on_diagnostic_;
    int server_version_ = 0;
    std::string connection_time_;
    FrameSplitter splitter_;  // handshake, then the reader thread alone
    std::optional<messages::Decoder> decoder_;  // made by the handshake; the reader thread's
    Pacer pacer_;

    std::mutex send_mutex_;
    std::atomic<bool> open_{false};
    // steady_clock ticks of the last socket read that brought bytes; the reader thread writes it.
    std::atomic<std::chrono::steady_clock::rep> last_received_{0};
    std::mutex close_mutex_;
    bool closed_ = false;
    mutable std::mutex reason_mutex_;
    std::string close_reason_;
    std::thread reader_;
    std::mutex reader_end_mutex_;
    std::condition_variable reader_end_;
    bool reader_ended_ = false;
    Router router_;

    mutable std::mutex accounts_mutex_;
    std::vector<std::string> accounts_;
    std::atomic<int> next_order_id_{0};
    std::atomic<int> next_request_id_{0};
};

}  // namespace corvane::tws
