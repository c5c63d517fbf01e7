#include "tws/connection.h"

#include <chrono>
#include <climits>
#include <system_error>

#include <fmt/format.h>

#include "tws/requests.h"

namespace corvane::tws {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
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
    std::shared_ptr<Connection> connection(new Connection(std::move(*socket), client_id));
    if (auto ok = connection->handshake(options, deadline); !ok) return std::unexpected(ok.error());
    if (auto ok = connection->start_reader(); !ok) return std::unexpected(ok.error());
    return connection;
}

Status Connection::handshake(const ConnectOptions& options, Deadline deadline) {
    const auto waited_ms = options.handshake_timeout.count();
    if (auto ok = socket_.write_all(handshake_bytes(kMinServerVersion, kMaxServerVersion)); !ok)
        return std::unexpected(Error::io(fmt::format("{} ({})", kHandshakeReset,
                                                     ok.error().message())));

    auto hello_payload = read_payload(socket_, splitter_, deadline);
    if (!hello_payload) return std::unexpected(hello_payload.error());
    if (!*hello_payload)
        return std::unexpected(Error::io(fmt::format(
            "no handshake reply from TWS within {} ms (timed out; TWS may be waiting for the "
            "connection to be accepted)",
            waited_ms)));
    auto hello = messages::decode_server_hello(**hello_payload);
    if (!hello) return std::unexpected(hello.error());
    if (hello->server_version < kMinServerVersion || hello->server_version > kMaxServerVersion)
        return std::unexpected(Error::io(fmt::format(
            "unsupported server version {} (this client speaks {}..{})", hello->server_version,
            kMinServerVersion, kMaxServerVersion)));
    server_version_ = hello->server_version;
    connection_time_ = std::move(hello->connection_time);

    auto start = requests::start_api(client_id_);
    if (!start) return std::unexpected(start.error());
    if (auto ok = socket_.write_all(frame(*start)); !ok)
        return std::unexpected(Error::io(fmt::format("{} ({})", kHandshakeReset,
                                                     ok.error().message())));

    // Ready once both the accounts and the first order id have arrived; requests sent earlier
    // may be dropped by TWS.
    bool have_accounts = false;
    bool have_order_id = false;
    std::optional<ErrorMessage> refusal;
    while (!have_accounts || !have_order_id) {
        auto payload = read_payload(socket_, splitter_, deadline);
        if (!payload) {
            if (refusal)
                return std::unexpected(Error::io(
                    fmt::format("{}; {}", refusal->display(), payload.error().message())));
            return std::unexpected(payload.error());
        }
        if (!*payload)
            return std::unexpected(Error::io(fmt::format(
                "TWS did not send the managed accounts and next order id within {} ms "
                "(timed out)",
                waited_ms)));
        auto message = messages::decode(server_version_, **payload);
        if (!message || !*message) continue;
        if (std::holds_alternative<messages::ManagedAccounts>(**message)) have_accounts = true;
        if (auto* next = std::get_if<messages::NextValidId>(&**message)) {
            have_order_id = true;
            next_request_id_ = request_id_base(next->order_id);
        }
        if (auto* e = std::get_if<ErrorMessage>(&**message); e && !e->is_notice()) refusal = *e;
        apply(**message);
    }
    return {};
}

Status Connection::start_reader() {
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
    open_ = false;
    router_.close(EndReason::Disconnected, text);
    socket_.shutdown();
    if (reader_.joinable()) reader_.join();
    std::lock_guard send_lock(send_mutex_);
    socket_.close();
}

Status Connection::send(std::string_view payload) {
    std::lock_guard lock(send_mutex_);
    if (!open_) return std::unexpected(Error::config("not connected to TWS"));
    return socket_.write_all(frame(payload));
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
    }
}

void Connection::end_from_reader(const std::string& text) {
    open_ = false;
    router_.close(EndReason::Disconnected, text);
}

void Connection::reader_loop() {
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        // Subscribers are woken once per socket read, not once per message.
        for (detail::WakeBatch wakes;;) {
            auto payload = splitter_.next();
            if (!payload) {
                end_from_reader(fmt::format("connection to TWS broken: {}",
                                            payload.error().message()));
                socket_.shutdown();
                return;
            }
            if (!*payload) break;
            auto message = messages::decode(server_version_, **payload);
            // An undecodable frame is dropped and the stream goes on: its length kept it apart.
            if (!message || !*message) continue;
            apply(**message);
            router_.dispatch(std::move(**message));
        }
        auto n = socket_.read(chunk.data(), chunk.size());
        if (!n) {
            end_from_reader(fmt::format("connection to TWS lost: {}", n.error().message()));
            return;
        }
        if (*n == 0) {
            end_from_reader("connection to TWS closed");
            return;
        }
        splitter_.append(std::string_view(chunk.data(), *n));
    }
}

}  // namespace corvane::tws
