#pragma once
// RFC 6455 client over a TCP socket (TLS for wss://). Connects from a prepared upgrade
// request whose headers are sent exactly as given, in order. Reads block with a settable
// socket read timeout; a timeout never loses a partly received frame.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "net/header_list.h"

namespace corvane::net {

struct WsUpgradeRequest {
    std::string url;  // ws:// or wss://, path and query sent as written
    HeaderList headers;  // sent exactly, in order
    // Trust anchors (PEM file) for wss:// in place of the default store. Verification is
    // always on.
    std::optional<std::string> ca_file = std::nullopt;
};

enum class WsMessageKind { Text, Binary, Ping, Pong, Close };

struct WsMessage {
    WsMessageKind kind;
    std::string data;
};

struct WsReadError {
    bool timed_out = false;  // the read timeout expired; the next read continues where it left off
    std::string text;        // the client's description, as in the connect failures
};

struct WsLimits {
    std::size_t max_message = 64u << 20;
    std::size_t max_frame = 16u << 20;
    // One deadline for connect() as a whole: every resolved address, TLS, the upgrade answer and
    // redirects, so a peer that accepts and never answers (or trickles) cannot hold it longer.
    // Zero: no bound.
    std::chrono::milliseconds handshake_timeout = std::chrono::seconds(30);
};

// Whether the request can be built: the URL is a valid URI and no header value carries a
// control character other than tab. The error's message is the builder's description, for
// callers that wrap it ("Failed to build WS request: {}"); connect fails with that wrapped text.
Status validate_upgrade_request(const WsUpgradeRequest& request);

// 16 random bytes, Base64 with padding (24 characters).
std::string make_websocket_key();

class WebSocket {
public:
    // Fails with a WebSocket Error whose text names the kind ("IO error: ...", "URL error: ...",
    // "TLS error: ...", "HTTP error: 403 Forbidden", "WebSocket protocol error: ...").
    static Result<WebSocket> connect(const WsUpgradeRequest& request, WsLimits limits = {});

    WebSocket(WebSocket&&) noexcept;
    WebSocket& operator=(WebSocket&&) noexcept;
    ~WebSocket();

    // Next whole message. Pings are answered with pongs and also returned.
    std::expected<WsMessage, WsReadError> read();

    // True when the next read() returns without waiting for the peer: the bytes already
    // received hold a whole message (or an error, or the end). A reader batching its work
    // flushes when this is false.
    bool message_buffered() const;

    // True when part of a message has been received and its rest is still to come: a reader
    // that stops at a deadline can tell a quiet channel from a message on its way.
    bool receiving() const;

    // Socket read timeout; zero means block forever. Each wait for bytes gets it anew, so a peer
    // that trickles bytes keeps a read going; a read deadline bounds that.
    Status set_read_timeout(std::chrono::milliseconds timeout);

    // A read still waiting at `deadline` ends as timed out, however the peer trickles bytes (a
    // partly received frame is kept for the next read). nullopt removes the deadline.
    void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline);

    Status send_text(std::string_view text);
    Status send_binary(std::string_view data);
    // A ping (at most 125 bytes of payload); the peer's pong comes back through read().
    Status send_ping(std::string_view data = {});

    // Sends a close frame without a status code, then reads and drops what the peer still sends
    // until its close frame or the end of the stream (at most one second), and closes the socket.
    void close();

    struct Impl;

private:
    explicit WebSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::net
