#pragma once
// A TLS client session over a connected socket, verified against the default trust store
// (so SSL_CERT_FILE and SSL_CERT_DIR apply), or a given CA file instead, and the host name the
// caller connected to.
// Socket I/O never raises SIGPIPE, and a socket read timeout surfaces as TimedOut with the
// partly received record kept for the next read.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/websocket_io.h"

namespace corvane::net {

class TlsSession {
public:
    // Runs the client handshake on `fd` (which stays owned by the caller). Fails with the
    // client's text: "TLS error: ..." or, for a socket failure, "IO error: ...".
    static std::expected<TlsSession, std::string> start(int fd, const std::string& host,
                                                        const std::optional<std::string>& ca_file = std::nullopt);

    TlsSession(TlsSession&&) noexcept;
    TlsSession& operator=(TlsSession&&) noexcept;
    ~TlsSession();

    IoResult read_some(char* buffer, std::size_t size);
    IoResult write_all(std::string_view data);

    // Sends close_notify; the outcome is ignored.
    void close_notify();

    struct State;

private:
    explicit TlsSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace corvane::net
