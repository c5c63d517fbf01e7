/*
 * Implements a WebSocket client connection from the upgrade request to the closing handshake.
 * WebSocket::connect opens a transport, sends the request and follows redirects under one
 * deadline; on a 101 answer it hands the transport, plus bytes received after the response head,
 * to an Impl. Reads decode frames from the `input` buffer, fetch more bytes only when no complete
 * frame is there, and join fragments through the assembler. Sends encode one masked frame each.
 * The Impl's state decides what is still allowed: a peer's close frame is answered and returned
 * first, and the following read shuts the transport.
 */
#include "net/websocket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>

#include <openssl/rand.h>

#include "net/base64.h"
#include "net/url.h"
#include "net/websocket_frame.h"
#include "net/websocket_handshake.h"
#include "net/websocket_message.h"
#include "net/websocket_transport.h"
#include "util/errno_text.h"

namespace corvane::net {
namespace {

// Room for one socket read: a burst is taken in few reads, so the DXtrade stream thread sends
// its events in few batches (with 64 KiB the live stream benchmark ran about a tenth slower).
constexpr std::size_t kReadChunk = 256 * 1024;
// Three redirects are followed, so at most four requests go out; a fourth redirect answer is
// reported as an HTTP error.
constexpr int kMaxRedirects = 3;
constexpr auto kCloseWait = std::chrono::seconds(1);
constexpr std::string_view kClosedText = "Trying to work with closed connection";
constexpr std::string_view kClosedNormallyText = "Connection closed normally";
constexpr std::string_view kResetText =
    "WebSocket protocol error: Connection reset without closing handshake";

// Fills `out` for frame masks and the handshake key. The fallback device is per thread, so threads
// do not share one generator object, and each call to it supplies one byte.
void random_bytes(unsigned char* out, std::size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
    // The system generator is still unpredictable if OpenSSL's cannot seed itself.
    thread_local std::random_device device;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(device());
}

std::array<std::uint8_t, 4> random_mask() {
    std::array<std::uint8_t, 4> mask{};
    random_bytes(mask.data(), mask.size());
    return mask;
}

std::unexpected<Error> ws_error(std::string text) {
    return std::unexpected(Error::websocket(std::move(text)));
}

// Deadlines that pass between socket calls use the errno text of a socket timeout, so both read
// the same to the caller.
std::string timed_out_text() { return "IO error: " + util::errno_text(EAGAIN); }

// Picks the close status sent to a peer that broke a rule; the return after the switch covers a
// value outside the enumerators.
std::uint16_t close_code_for(FrameErrorKind kind) {
    switch (kind) {
        case FrameErrorKind::Protocol: return 1002;
        case FrameErrorKind::SpaceLimit: return 1009;
        case FrameErrorKind::Utf8: return 1007;
    }
    return 1002;
}

// The socket read timeout for the next wait: what is left until `deadline` (none: no bound).
// nullopt once the deadline has passed.
std::optional<std::chrono::milliseconds> time_left(std::optional<Deadline> deadline) {
    // Zero is the transport's "no limit", which is why an expired deadline must be nullopt and not
    // zero.
    if (!deadline) return std::chrono::milliseconds(0);
    // Rounded up so that 0.4 ms left becomes 1 ms; rounding down would give 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    return left;
}

// TCP connect and TLS within `deadline`. The TLS handshake's reads each wait at most the time
// left when it starts.
std::expected<Transport, std::string> open_transport(const WsUrl& url, std::optional<Deadline> deadline,
                                                    const std::optional<std::string>& ca_file) {
    auto transport = Transport::connect_tcp(url.host, url.port, deadline);
    if (!transport) {
        // Only a name lookup failure keeps its own message; other connect failures share one text
        // that names the URL as given.
        if (transport.error().kind == TcpConnectError::Kind::Resolve)
            return std::unexpected("IO error: " + transport.error().message);
        return std::unexpected("URL error: Unable to connect to " + url.text);
    }
    // Computed after the TCP connect, which has used part of the time.
    const auto left = time_left(deadline);
    if (!left) return std::unexpected(timed_out_text());
    if (auto bad = transport->set_read_timeout(*left)) return std::unexpected(*bad);
    if (url.secure) {
        if (auto bad = transport->start_tls(url.host, ca_file)) return std::unexpected(*bad);
    }
    return std::move(*transport);
}

struct ResponseBytes {
    std::string head;
    std::string rest;  // bytes after the head: the first frames of the connection
};

// The upgrade answer's head, within `deadline` however slowly its bytes arrive.
std::expected<ResponseBytes, std::string> read_response_head(Transport& transport,
                                                             std::optional<Deadline> deadline) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        // A read may run past the head into the first frames; those bytes are kept in `rest` and
        // become the connection's initial input.
        if (auto end = find_head_end(buffer)) return ResponseBytes{buffer.substr(0, *end), buffer.substr(*end)};
        // Tested only while no end of head has been found. The buffer can pass the limit by at
        // most one 4096-byte chunk before this stops it.
        if (buffer.size() > kMaxResponseHead) {
            return std::unexpected("Space limit exceeded: HTTP response head longer than " +
                                   std::to_string(kMaxResponseHead) + " bytes");
        }
        const auto left = time_left(deadline);
        if (!left) return std::unexpected(timed_out_text());
        if (auto bad = transport.set_read_timeout(*left)) return std::unexpected(*bad);
        const IoResult io = transport.read_some(chunk, sizeof chunk);
        switch (io.status) {
            case IoResult::Status::Ok: buffer.append(chunk, io.bytes); break;
            case IoResult::Status::TimedOut: return std::unexpected(timed_out_text());
            case IoResult::Status::Closed:
                return std::unexpected("HTTP format error: Connection closed before the end of the response head");
            case IoResult::Status::Failed: return std::unexpected(io.error);
        }
    }
}

}  // namespace

// 16 random bytes give a 24-character base64 key.
std::string make_websocket_key() {
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Runs the same syntax check as connect without opening a connection, so a bad request can be
// reported early; the text lacks connect's "Failed to build" prefix.
Status validate_upgrade_request(const WsUpgradeRequest& request) {
    if (auto bad = check_request_syntax(request.url, request.headers)) return ws_error(*bad);
    return {};
}

// Holds the connection behind a WebSocket. `state` goes from Open to CloseReceived when the peer's
// close frame is read, then to Closed on the next read; a failure or close() goes to Closed
// directly. Sending is allowed only while Open.
struct WebSocket::Impl {
    enum class State { Open, CloseReceived, Closed };

    // `pending` holds bytes that arrived together with the upgrade answer; they are decoded before
    // the socket is read again.
    Impl(Transport t, WsLimits l, std::string pending)
        : transport(std::move(t)), limits(l), input(std::move(pending)), assembler(l.max_message) {}

    Transport transport;
    WsLimits limits;
    std::string input;  // received bytes not yet decoded start at input_pos
    std::size_t input_pos = 0;
    MessageAssembler assembler;
    State state = State::Open;
    // The timeout last set by the caller, zero for none. bound_wait may put a shorter one on the
    // socket, so this copy is needed to restore it.
    std::chrono::milliseconds read_timeout{0};
    std::optional<std::chrono::steady_clock::time_point> read_deadline;

    std::expected<WsMessage, WsReadError> read();
    Status send(Opcode opcode, std::string_view payload);
    void close();
    void await_peer_close();

private:
    // Returns nullopt on success and the error text otherwise, so a true result means failure. A
    // fresh mask is drawn for each frame.
    std::optional<std::string> send_frame(Opcode opcode, std::string_view payload) {
        const IoResult io = transport.write_all(encode_client_frame(opcode, payload, random_mask()));
        if (io.status == IoResult::Status::Ok) return std::nullopt;
        return io.error.empty() ? std::string(kClosedText) : io.error;
    }

    // Ends the connection after a failure; a violation by the peer is answered with a close
    // frame carrying the matching status code first.
    std::unexpected<WsReadError> fail(std::string text, std::optional<std::uint16_t> code = {}) {
        if (code) {
            // The code goes high byte first: 1002 is 0x03EA, sent as 03 EA. Whether the frame gets
            // out does not matter, as the transport is closed next.
            const char payload[2] = {static_cast<char>(*code >> 8), static_cast<char>(*code & 0xFF)};
            send_frame(Opcode::Close, std::string_view(payload, 2));
        }
        transport.close();
        state = State::Closed;
        return std::unexpected(WsReadError{false, std::move(text)});
    }

    // Up to kReadChunk bytes from the socket, received straight onto the end of `input`.
    IoResult receive() {
        IoResult io;
        const std::size_t kept = input.size();
        // Reads straight into the string's new space without zero-filling it first. The lambda's
        // return value becomes the new size, so a failed or timed-out read leaves the contents as
        // they were. The buffer may be reallocated, which invalidates earlier views of `input`.
        input.resize_and_overwrite(kept + kReadChunk, [&](char* data, std::size_t) {
            io = transport.read_some(data + kept, kReadChunk);
            return kept + (io.status == IoResult::Status::Ok ? io.bytes : 0);
        });
        return io;
    }

    // Removes decoded bytes without shifting the buffer after every frame. The front is erased
    // only once at least kReadChunk bytes and half the buffer are consumed: with 262144 of 500000
    // consumed it moves 237856 bytes, while with 600000 buffered it waits until 300000 are
    // consumed. An erase thus never moves more bytes than were consumed.
    void drop_consumed() {
        if (input_pos == input.size()) {
            input.clear();
            input_pos = 0;
        } else if (input_pos >= kReadChunk && input_pos * 2 >= input.size()) {
            input.erase(0, input_pos);
            input_pos = 0;
        }
    }

    std::optional<WsMessage> take(Message message);

    // Before each wait for bytes: the socket timeout shortened to what is left of the read
    // deadline; false once the deadline has passed.
    bool bound_wait() {
        // Without a deadline the socket keeps the timeout set earlier.
        if (!read_deadline) return true;
        using namespace std::chrono;
        const auto left = ceil<milliseconds>(*read_deadline - steady_clock::now());
        if (left <= milliseconds(0)) return false;
        // The shorter limit wins: 1200 ms left against a 5000 ms timeout waits 1200 ms. A zero
        // timeout means unlimited, so it must not enter the minimum.
        const auto wait = read_timeout == milliseconds(0) ? left : std::min(left, read_timeout);
        // set_read_timeout returns a value on failure, so a timeout that cannot be set also gives
        // false.
        return !transport.set_read_timeout(wait);
    }
};

// Converts an assembled message for the caller and moves the payload out, so the argument's data
// must not be used afterwards.
std::optional<WsMessage> WebSocket::Impl::take(Message m) {
    switch (m.opcode) {
        case Opcode::Text: return WsMessage{WsMessageKind::Text, std::move(m.data)};
        case Opcode::Binary: return WsMessage{WsMessageKind::Binary, std::move(m.data)};
        case Opcode::Ping: return WsMessage{WsMessageKind::Ping, std::move(m.data)};
        case Opcode::Pong: return WsMessage{WsMessageKind::Pong, std::move(m.data)};
        case Opcode::Close: return WsMessage{WsMessageKind::Close, std::move(m.data)};
        case Opcode::Continuation: break;
    }
    return std::nullopt;
}

// Returns the next message, control frames included, or an error. The error's flag is true only
// for timeouts, after which the connection stays open and read may be called again; with false the
// connection is over.
std::expected<WsMessage, WsReadError> WebSocket::Impl::read() {
    // The previous read returned the peer's close frame and answered it, so this one closes the
    // socket and reports a normal end.
    if (state == State::CloseReceived) {
        transport.close();
        state = State::Closed;
        return std::unexpected(WsReadError{false, std::string(kClosedNormallyText)});
    }
    if (state == State::Closed) return std::unexpected(WsReadError{false, std::string(kClosedText)});

    for (;;) {
        // Taken anew on each pass because dropping consumed bytes or receiving more can move the
        // storage. Decoding comes before waiting, so frames already buffered are delivered without
        // touching the socket.
        const std::string_view pending = std::string_view(input).substr(input_pos);
        DecodeResult step = decode_frame(pending, limits.max_frame);
        if (step.status == DecodeResult::Status::Failed)
            return fail(describe(step.error), close_code_for(step.error.kind));

        if (step.status == DecodeResult::Status::Complete) {
            input_pos += step.consumed;
            drop_consumed();
            AssembleResult joined = assembler.push(std::move(step.frame));
            if (joined.status == AssembleResult::Status::Failed)
                return fail(describe(joined.error), close_code_for(joined.error.kind));
            // The frame did not finish a message; carry on with the next one.
            if (joined.status == AssembleResult::Status::Pending) continue;

            Message& m = joined.message;
            if (m.opcode == Opcode::Ping) {
                // The pong goes out before the ping is returned, so the caller need not answer it.
                // If it cannot be sent, the connection ends and the ping is not delivered.
                if (auto bad = send_frame(Opcode::Pong, m.data)) return fail(*bad);
            } else if (m.opcode == Opcode::Close) {
                // Echo the status code; the peer then ends the TCP connection.
                send_frame(Opcode::Close, std::string_view(m.data).substr(0, std::min<std::size_t>(m.data.size(), 2)));
                // Set even if the echo could not be sent: the close message is still returned, and
                // later sends are refused.
                state = State::CloseReceived;
            }
            // Must come last, since the replies above still use the payload that this moves out.
            return *take(std::move(m));
        }

        // Wait for more bytes. A frame whose size is known gets its room up front so a large
        // payload arrives without repeated reallocation.
        if (step.needed > pending.size()) input.reserve(input_pos + step.needed);
        // A timeout leaves `input` and the assembler untouched, so a later read resumes in the
        // middle of a frame or a fragmented message.
        if (!bound_wait()) return std::unexpected(WsReadError{true, timed_out_text()});
        const IoResult io = receive();
        switch (io.status) {
            case IoResult::Status::Ok: break;
            case IoResult::Status::TimedOut: return std::unexpected(WsReadError{true, timed_out_text()});
            // The stream ended without a close frame, which is an error even between messages.
            case IoResult::Status::Closed: return fail(std::string(kResetText));
            case IoResult::Status::Failed: return fail(io.error);
        }
    }
}

// Refused once the peer's close frame has been read. A failed write closes the connection, because
// part of the frame may already have been sent and a new frame could not follow it.
Status WebSocket::Impl::send(Opcode opcode, std::string_view payload) {
    if (state != State::Open) return ws_error(std::string(kClosedText));
    if (auto bad = send_frame(opcode, payload)) {
        transport.close();
        state = State::Closed;
        return ws_error(*bad);
    }
    return {};
}

void WebSocket::Impl::close() {
    // A close frame is sent only from Open; after CloseReceived, read has already sent the echo.
    // The wait is skipped if the frame could not be sent. Calling this again only repeats the
    // transport close.
    if (state == State::Open && transport.is_open() && !send_frame(Opcode::Close, {})) {
        await_peer_close();
    }
    transport.close();
    state = State::Closed;
}

// The closing handshake: what the peer still sends (heartbeats) is read and dropped until its
// close frame or the end of the stream, for at most kCloseWait. Closing the socket with unread
// bytes would make the kernel reset the connection, and the peer might then never see our
// close frame.
void WebSocket::Impl::await_peer_close() {
    // Replaces any deadline set by the caller. bound_wait still applies a shorter read timeout, so
    // the wait may end before kCloseWait.
    read_deadline = std::chrono::steady_clock::now() + kCloseWait;
    for (;;) {
        // Works on single frames and bypasses the assembler: fragments are dropped unjoined and
        // pings get no answer.
        const DecodeResult step = decode_frame(std::string_view(input).substr(input_pos), limits.max_frame);
        if (step.status == DecodeResult::Status::Failed) return;
        if (step.status == DecodeResult::Status::Complete) {
            if (step.frame.opcode == Opcode::Close) return;
            input_pos += step.consumed;
            drop_consumed();
            continue;
        }
        if (!bound_wait()) return;
        if (receive().status != IoResult::Status::Ok) return;
    }
}

Result<WebSocket> WebSocket::connect(const WsUpgradeRequest& request, WsLimits limits) {
    if (auto bad = check_request_syntax(request.url, request.headers))
        return ws_error("Failed to build WS request: " + *bad);
    // Required up front because the server's 101 answer is checked against this key.
    const auto key = find_header(request.headers, "Sec-WebSocket-Key");
    if (!key) return ws_error("WebSocket protocol error: Missing \"Sec-WebSocket-Key\" header in the request");

    // One deadline for every address, TLS, the upgrade answer and any redirect.
    std::optional<Deadline> deadline;
    // A zero or negative handshake timeout leaves the whole handshake without a deadline.
    if (limits.handshake_timeout > std::chrono::milliseconds(0))
        deadline = std::chrono::steady_clock::now() + limits.handshake_timeout;
    std::string url_text = request.url;
    HeaderList headers = request.headers;
    // Each pass is a full attempt with its own transport; a redirect replaces only the URL and the
    // headers.
    for (int redirects = 0;; ++redirects) {
        auto url = parse_ws_url(url_text);
        if (!url) return ws_error("URL error: " + url.error());
        auto transport = open_transport(*url, deadline, request.ca_file);
        if (!transport) return ws_error(transport.error());

        const IoResult sent = transport->write_all(render_upgrade_request(url->target, headers));
        if (sent.status != IoResult::Status::Ok) return ws_error(sent.error);
        auto bytes = read_response_head(*transport, deadline);
        if (!bytes) return ws_error(bytes.error());
        auto head = parse_response_head(bytes->head);
        if (!head) return ws_error("HTTP format error: " + head.error());

        if (head->status == 101) {
            if (auto bad = check_upgrade_response(*head, *key, headers))
                return ws_error("WebSocket protocol error: " + *bad);
            // The handshake left its remaining time as the socket timeout. Zero removes it and
            // matches Impl's initial read_timeout, so reads wait without limit until the caller
            // sets one.
            if (auto bad = transport->set_read_timeout(std::chrono::milliseconds(0))) return ws_error(*bad);
            return WebSocket(std::make_unique<Impl>(std::move(*transport), limits, std::move(bytes->rest)));
        }

        const auto location = find_header(head->headers, "Location");
        // A 3xx answer without a Location header, or past the redirect limit, falls through to the
        // HTTP error below.
        if (head->status >= 300 && head->status < 400 && location && redirects < kMaxRedirects) {
            auto next = redirect_request(*url, headers, *location);
            if (!next) return ws_error("URL error: " + next.error());
            url_text = std::move(next->url);
            headers = std::move(next->headers);
            continue;
        }
        return ws_error("HTTP error: " + status_text(head->status, head->reason));
    }
}

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

std::expected<WsMessage, WsReadError> WebSocket::read() {
    // Null after a move; the object then behaves as a closed connection.
    if (!impl_) return std::unexpected(WsReadError{false, std::string(kClosedText)});
    return impl_->read();
}

// Tells whether read() can return without waiting for the socket. It is true when the connection
// is not open, because read then reports the end at once.
bool WebSocket::message_buffered() const {
    if (!impl_ || impl_->state != Impl::State::Open) return true;
    return ends_message_now(std::string_view(impl_->input).substr(impl_->input_pos));
}

// True while something has arrived but is not yet delivered: undecoded bytes in `input`, or a
// message whose fragments are still being joined.
bool WebSocket::receiving() const {
    if (!impl_ || impl_->state != Impl::State::Open) return false;
    return impl_->input_pos < impl_->input.size() || impl_->assembler.in_progress();
}

Status WebSocket::set_read_timeout(std::chrono::milliseconds timeout) {
    if (!impl_) return ws_error(std::string(kClosedText));
    if (auto bad = impl_->transport.set_read_timeout(timeout)) return ws_error(*bad);
    // Stored only after the socket accepted it, so the value that bound_wait and set_read_deadline
    // rely on is never a rejected one.
    impl_->read_timeout = timeout;
    return {};
}

// Setting a deadline only stores it; it is applied before each wait for bytes. Clearing it must
// also restore the caller's timeout, since bound_wait may have left a shorter one on the socket
// and does not touch it without a deadline.
void WebSocket::set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!impl_) return;
    impl_->read_deadline = deadline;
    if (!deadline) (void)impl_->transport.set_read_timeout(impl_->read_timeout);
}

Status WebSocket::send_text(std::string_view text) {
    if (!impl_) return ws_error(std::string(kClosedText));
    return impl_->send(Opcode::Text, text);
}

Status WebSocket::send_binary(std::string_view data) {
    if (!impl_) return ws_error(std::string(kClosedText));
    return impl_->send(Opcode::Binary, data);
}

Status WebSocket::send_ping(std::string_view data) {
    if (!impl_) return ws_error(std::string(kClosedText));
    // Checked before anything is sent, so an oversized ping leaves the connection usable: 125
    // bytes pass, 126 are refused.
    if (data.size() > 125) return ws_error("WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)");
    return impl_->send(Opcode::Ping, data);
}

void WebSocket::close() {
    if (impl_) impl_->close();
}

}  // namespace corvane::net
