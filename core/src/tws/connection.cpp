#include "tws/connection.h"

#include <chrono>
#include <climits>
#include <system_error>

#include <fmt/format.h>

#include "tws/requests.h"

namespace corvane::tws {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWakeBytes = 256 * 1024;
// Request ids live far above order ids: ERR_MSG carries one id field for both.
constexpr int kRequestIdOffset = 10'000'000;

const char* const kHandshakeReset =
    "connection reset by peer during the API handshake (failed to fill whole buffer)";

// Reads until the splitter yields one payload. nullopt text means a timeout.
Result<std::optional<std::string>> read_payload(Socket& socket, FrameSplitter& splitter,
                                                Deadline deadline) {
    char chunk[4096];
    for (;;) {
        auto payload = splitter.next();
        if (!payload) return std::unexpected(payload.error());
        if (*payload) return std::optional<std::string>(**payload);
        auto n = socket.read_until(chunk, sizeof chunk, deadline);
        if (!n) return std::unexpected(Error::io(fmt::format("{} ({})", kHandshakeReset,
                                                             n.error().message())));
        if (!*n) return std::optional<std::string>{};
        if (**n == 0) return std::unexpected(Error::io(kHandshakeReset));
        splitter.append(std::string_view(chunk, **n));
    }
}

// TWS's notices about its own link to IB: no request owns them, yet the user must see them.
bool is_link_notice(const ErrorMessage& e) {
    return (e.code >= 1100 && e.code <= 1102) || e.code == 2110;
}

int request_id_base(int first_order_id) {
    if (first_order_id < 0 || first_order_id > INT_MAX / 2) return kRequestIdOffset;
    return first_order_id + kRequestIdOffset;
}

}  // namespace

Result<std::shared_ptr<Connection>> Connection::open(std::string_view host, std::uint16_t port,
                                                     int client_id,
                                                     const ConnectOptions& options) {
    const Deadline deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
    auto socket = Socket::connect(host, port, deadline);
    if (!socket)
        return std::unexpected(Error::io(
            fmt::format("connect to {}:{} failed: {}", host, port, socket.error().message())));
    std::shared_ptr<Connection> connection(
        new Connection(std::move(*socket), client_id, options.on_diagnostic, options.pacing));
    if (auto ok = connection->handshake(options, deadline); !ok) return std::unexpected(ok.error());
    if (auto ok = connection->start_reader(); !ok) return std::unexpected(ok.error());
    return connection;
}

Status Connection::handshake(const ConnectOptions& options, Deadline deadline) {
    const auto waited_ms = options.handshake_timeout.count();
    if (auto ok = write_counted(handshake_bytes(kMinServerVersion, kMaxServerVersion)); !ok)
        return std::unexpected(Error::io(fmt::format("{} ({})", kHandshakeReset,
                                                     ok.error().message())));

    auto hello_payload = read_payload(socket_, splitter_, deadline);
    if (!hello_payload) return std::unexpected(hello_payload.error());
    if (!*hello_payload)
        return std::unexpected(Error::io(fmt::format(
            "no handshake reply from TWS within {} ms (timed out; TWS may be waiting for the "
            "connection to be accepted)",
            waited_ms)));
    auto hello =
        messages::negotiate_server_version(**hello_payload, kMinServerVersion, kMaxServerVersion);
    if (!hello) return std::unexpected(hello.error());
    server_version_ = hello->server_version;
    decoder_.emplace(server_version_);
    connection_time_ = std::move(hello->connection_time);

    auto start = requests::start_api(client_id_);
    if (!start) return std::unexpected(start.error());
    if (auto ok = write_counted(frame(*start)); !ok)
        return std::unexpected(Error::io(fmt::format("{} ({})", kHandshakeReset,
                                                     ok.error().message())));

    // Ready once both the accounts and the first order id have arrived; requests sent earlier
    // may be dropped by TWS.
    bool have_accounts = false;
    bool have_order_id = false;
    std::optional<ErrorMessage> refusal;
    while (!have_accounts || !have_order_id) {
        auto payload = read_payload(socket_, splitter_, deadline);
        // A refusal TWS sent first (326: client id in use) is the real cause of what follows.
        const auto with_refusal = [&](const std::string& text) {
            return std::unexpected(
                Error::io(refusal ? fmt::format("{}; {}", refusal->display(), text) : text));
        };
        if (!payload) return with_refusal(payload.error().message());
        if (!*payload)
            return with_refusal(fmt::format(
                "TWS did not send the managed accounts and next order id within {} ms "
                "(timed out)",
                waited_ms));
        auto message = decode(**payload);
        if (!message) continue;
        if (std::holds_alternative<messages::ManagedAccounts>(*message)) have_accounts = true;
        if (auto* next = std::get_if<messages::NextValidId>(&*message)) {
            have_order_id = true;
            next_request_id_ = request_id_base(next->order_id);
        }
        if (auto* e = std::get_if<ErrorMessage>(&*message); e && !e->is_notice()) refusal = *e;
        apply(*message);
    }
    return {};
}

Status Connection::write_counted(std::string_view bytes) {
    // TWS counts the handshake's messages against the client's rate like any other.
    Pacer::Turn turn = pacer_.take(Urgency::Normal);
    auto written = socket_.write_all(bytes);
    pacer_.sent();
    return written;
}

Status Connection::start_reader() {
    note_received();
    open_ = true;
    try {
        reader_ = std::thread([this] { reader_loop(); });
    } catch (const std::system_error& e) {
        open_ = false;
        return std::unexpected(Error::io(fmt::format("cannot start the TWS reader: {}", e.what())));
    }
    return {};
}

Connection::~Connection() { close("TWS client released"); }

void Connection::close(const std::string& text) {
    std::lock_guard close_lock(close_mutex_);
    if (closed_) return;
    closed_ = true;
    end_routes(text);
    socket_.shutdown();
    if (reader_.joinable()) reader_.join();
    std::lock_guard send_lock(send_mutex_);
    socket_.close();
}

void Connection::close_gracefully(std::chrono::milliseconds linger, const std::string& text) {
    {
        std::lock_guard close_lock(close_mutex_);
        if (closed_) return;
        {
            std::lock_guard lock(reason_mutex_);
            if (close_reason_.empty()) close_reason_ = text;
        }
        std::lock_guard send_lock(send_mutex_);  // a request being written is written whole
        open_ = false;
        socket_.shutdown_write();
    }
    {
        std::unique_lock lock(reader_end_mutex_);
        reader_end_.wait_for(lock, linger, [&] { return reader_ended_; });
    }
    close(text);
}

Status Connection::send(std::string_view payload, Urgency urgency) {
    auto lock = lock_sending(urgency);
    return send_locked(payload);
}

Status Connection::send_locked(std::string_view payload) {
    if (!open_) return std::unexpected(not_connected());
    auto written = socket_.write_all(frame(payload));
    pacer_.sent();
    return written;
}

Error Connection::not_connected() const {
    std::lock_guard lock(reason_mutex_);
    if (close_reason_.empty()) return Error::not_connected("not connected to TWS");
    return Error::not_connected(fmt::format("not connected to TWS ({})", close_reason_));
}

Result<int> Connection::send_new_order(const std::function<Result<std::string>(int)>& build) {
    auto lock = lock_sending(Urgency::Urgent);
    if (!open_) return std::unexpected(not_connected());
    const int order_id = next_order_id_.fetch_add(1);
    auto payload = build(order_id);
    if (!payload) return std::unexpected(payload.error());
    if (auto sent = send_locked(*payload); !sent) return std::unexpected(sent.error());
    return order_id;
}

std::vector<std::string> Connection::managed_accounts() const {
    std::lock_guard lock(accounts_mutex_);
    return accounts_;
}

void Connection::raise_next_order_id(int id) {
    int current = next_order_id_.load();
    while (current < id && !next_order_id_.compare_exchange_weak(current, id)) {
    }
}

void Connection::apply(const messages::Incoming& message) {
    if (auto* accounts = std::get_if<messages::ManagedAccounts>(&message)) {
        std::lock_guard lock(accounts_mutex_);
        accounts_ = accounts->accounts;
    } else if (auto* next = std::get_if<messages::NextValidId>(&message)) {
        raise_next_order_id(next->order_id);
    } else if (auto* e = std::get_if<ErrorMessage>(&message); e && is_link_notice(*e)) {
        report(e->display());
    }
}

void Connection::end_routes(const std::string& text) {
    std::string reason;
    {
        std::lock_guard lock(reason_mutex_);
        if (close_reason_.empty()) close_reason_ = text;
        reason = close_reason_;  // the first reason: a graceful close names itself
    }
    open_ = false;
    pacer_.close();  // senders waiting for a turn fail at once instead of after their wait
    router_.close(EndReason::Disconnected, reason);
}

std::optional<messages::Incoming> Connection::decode(std::string_view payload) {
    auto message = decoder_->decode(payload);
    // An undecodable frame is dropped and the stream goes on: its length kept it apart.
    if (!message) {
        report(fmt::format("skipped a TWS message: {}", message.error().message()));
        return std::nullopt;
    }
    if (!*message) return std::nullopt;
    return std::move(**message);
}

void Connection::report(const std::string& line) const {
    if (on_diagnostic_) on_diagnostic_(line);
}


// Decodes and routes every whole frame received so far; false once the stream is broken.
bool Connection::dispatch_received() {
    for (;;) {
        auto payload = splitter_.next();
        if (!payload) {
            end_routes(fmt::format("connection to TWS broken: {}", payload.error().message()));
            socket_.shutdown();
            return false;
        }
        if (!*payload) return true;
        auto message = decoder_->decode(**payload);
        // An undecodable frame is dropped and the stream goes on: its length kept it apart.
        if (!message) {
            report(fmt::format("skipped a TWS message: {}", message.error().message()));
            continue;
        }
        if (!*message) continue;
        apply(**message);
        router_.dispatch(std::move(**message));
    }
}

void Connection::reader_loop() {
    read_until_end();
    std::lock_guard lock(reader_end_mutex_);
    reader_ended_ = true;
    reader_end_.notify_all();
}

void Connection::read_until_end() {
    std::string chunk(kReadChunk, '\0');
    if (!dispatch_received()) return;  // what came with the handshake
    bool wait = false;  // the socket had nothing more at once: the next read blocks
    for (;;) {
        // Subscribers get what was routed for them, and are woken, once the socket has nothing
        // more to read at once (or after kWakeBytes of a longer burst), not once per message or
        // per socket read: a peer that writes each message apart would otherwise cost a lock
        // and a wake-up per message.
        detail::PushBatch batch;
        for (std::size_t batched = 0; batched < kWakeBytes;) {
            Result<std::optional<std::size_t>> n = std::nullopt;
            if (wait) {
                auto got = socket_.read(chunk.data(), chunk.size());
                if (got) n = std::optional<std::size_t>(*got);
                else n = std::unexpected(got.error());
            } else {
                n = socket_.read_ready(chunk.data(), chunk.size());
            }
            wait = false;
            if (!n) {
                end_routes(fmt::format("connection to TWS lost: {}", n.error().message()));
                return;
            }
            if (!*n) {
                wait = true;
                break;
            }
            if (**n == 0) {
                end_routes("connection to TWS closed");
                return;
            }
            note_received();
            splitter_.append(std::string_view(chunk.data(), **n));
            batched += **n;
            if (!dispatch_received()) return;
        }
    }
}

void Connection::note_received() {
    last_received_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_relaxed);
}

}  // namespace corvane::tws
