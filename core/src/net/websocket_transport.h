#pragma once
// The byte stream under a WebSocket: a TCP connection (TCP_NODELAY) found by trying each
// resolved address in turn, optionally wrapped in TLS.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/tls.h"
#include "net/websocket_io.h"

namespace corvane::net {

struct TcpConnectError {
    enum class Kind { Resolve, Unreachable };
    Kind kind;
    std::string message;  // Resolve: the resolver's message
};

using Deadline = std::chrono::steady_clock::time_point;

class Transport {
public:
    // Resolves `host` and connects to the first address that accepts; all attempts together end
    // at `deadline` (none: each waits as long as the system lets it).
    static std::expected<Transport, TcpConnectError> connect_tcp(const std::string& host,
                                                                 std::uint16_t port,
                                                                 std::optional<Deadline> deadline);

    Transport(Transport&& other) noexcept;
    Transport& operator=(Transport&& other) noexcept;
    ~Transport();

    // Wraps the connection in TLS; fails with "TLS error: ..." or "IO error: ...".
    std::optional<std::string> start_tls(const std::string& host, const std::optional<std::string>& ca_file);

    IoResult read_some(char* buffer, std::size_t size);
    IoResult write_all(std::string_view data);

    // SO_RCVTIMEO of the socket (under TLS too); zero blocks forever. Fails with "IO error: ...".
    std::optional<std::string> set_read_timeout(std::chrono::milliseconds timeout);

    bool is_open() const { return fd_ >= 0; }

    // Ends TLS (close_notify, outcome ignored) and closes the socket.
    void close();

private:
    explicit Transport(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::optional<TlsSession> tls_;
};

}  // namespace corvane::net
