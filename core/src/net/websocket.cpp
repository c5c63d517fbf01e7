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

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxRedirects = 3;
constexpr std::string_view kClosedText = "Trying to work with closed connection";
constexpr std::string_view kClosedNormallyText = "Connection closed normally";
constexpr std::string_view kResetText =
    "WebSocket protocol error: Connection reset without closing handshake";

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

std::string timed_out_text() { return "IO error: " + util::errno_text(EAGAIN); }

std::uint16_t close_code_for(FrameErrorKind kind) {
    switch (kind) {
        case FrameErrorKind::Protocol: return 1002;
        case FrameErrorKind::SpaceLimit: return 1009;
        case FrameErrorKind::Utf8: return 1007;
    }
    return 1002;
}

std::expected<Transport, std::string> open_transport(const WsUrl& url,
                                                     std::chrono::milliseconds timeout) {
    auto transport = Transport::connect_tcp(url.host, url.port, timeout);
    if (!transport) {
        if (transport.error().kind == TcpConnectError::Kind::Resolve)
            return std::unexpected("IO error: " + transport.error().message);
        return std::unexpected("URL error: Unable to connect to " + url.text);
    }
    if (auto bad = transport->set_read_timeout(timeout)) return std::unexpected(*bad);
    if (url.secure) {
        if (auto bad = transport->start_tls(url.host)) return std::unexpected(*bad);
    }
    return std::move(*transport);
}

struct ResponseBytes {
    std::string head;
    std::string rest;  // bytes after the head: the first frames of the connection
};

std::expected<ResponseBytes, std::string> read_response_head(Transport& transport) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        if (auto end = find_head_end(buffer)) return ResponseBytes{buffer.substr(0, *end), buffer.substr(*end)};
        if (buffer.size() > kMaxResponseHead) {
            return std::unexpected("Space limit exceeded: HTTP response head longer than " +
                                   std::to_string(kMaxResponseHead) + " bytes");
        }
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

std::string make_websocket_key() {
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Status validate_upgrade_request(const WsUpgradeRequest& request) {
    if (auto bad = check_request_syntax(request.url, request.headers)) return ws_error(*bad);
    return {};
}

struct WebSocket::Impl {
    enum class State { Open, CloseReceived, Closed };

    Impl(Transport t, WsLimits l, std::string pending)
        : transport(std::move(t)), limits(l), input(std::move(pending)), assembler(l.max_message) {}

    Transport transport;
    WsLimits limits;
    std::string input;  // received bytes not yet decoded start at input_pos
    std::size_t input_pos = 0;
    // Where one socket read lands before its bytes join `input` (not zero-filled per read).
    std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kReadChunk);
    MessageAssembler assembler;
    State state = State::Open;

    std::expected<WsMessage, WsReadError> read();
    Status send(Opcode opcode, std::string_view payload);
    void close();

private:
    std::optional<std::string> send_frame(Opcode opcode, std::string_view payload) {
        const IoResult io = transport.write_all(encode_client_frame(opcode, payload, random_mask()));
        if (io.status == IoResult::Status::Ok) return std::nullopt;
        return io.error.empty() ? std::string(kClosedText) : io.error;
    }

    // Ends the connection after a failure; a violation by the peer is answered with a close
    // frame carrying the matching status code first.
    std::unexpected<WsReadError> fail(std::string text, std::optional<std::uint16_t> code = {}) {
        if (code) {
            const char payload[2] = {static_cast<char>(*code >> 8), static_cast<char>(*code & 0xFF)};
            send_frame(Opcode::Close, std::string_view(payload, 2));
        }
        transport.close();
        state = State::Closed;
        return std::unexpected(WsReadError{false, std::move(text)});
    }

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
};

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

std::expected<WsMessage, WsReadError> WebSocket::Impl::read() {
    if (state == State::CloseReceived) {
        transport.close();
        state = State::Closed;
        return std::unexpected(WsReadError{false, std::string(kClosedNormallyText)});
    }
    if (state == State::Closed) return std::unexpected(WsReadError{false, std::string(kClosedText)});

    for (;;) {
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
            if (joined.status == AssembleResult::Status::Pending) continue;

            Message& m = joined.message;
            if (m.opcode == Opcode::Ping) {
                if (auto bad = send_frame(Opcode::Pong, m.data)) return fail(*bad);
            } else if (m.opcode == Opcode::Close) {
                // Echo the status code; the peer then ends the TCP connection.
                send_frame(Opcode::Close, std::string_view(m.data).substr(0, std::min<std::size_t>(m.data.size(), 2)));
                state = State::CloseReceived;
            }
            return *take(std::move(m));
        }

        // Wait for more bytes. A frame whose size is known gets its room up front so a large
        // payload arrives without repeated reallocation.
        if (step.needed > pending.size()) input.reserve(input_pos + step.needed);
        const IoResult io = transport.read_some(chunk.get(), kReadChunk);
        if (io.status == IoResult::Status::Ok) input.append(chunk.get(), io.bytes);
        switch (io.status) {
            case IoResult::Status::Ok: break;
            case IoResult::Status::TimedOut: return std::unexpected(WsReadError{true, timed_out_text()});
            case IoResult::Status::Closed: return fail(std::string(kResetText));
            case IoResult::Status::Failed: return fail(io.error);
        }
    }
}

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
    if (state == State::Open && transport.is_open()) send_frame(Opcode::Close, {});
    transport.close();
    state = State::Closed;
}

Result<WebSocket> WebSocket::connect(const WsUpgradeRequest& request, WsLimits limits) {
    if (auto bad = check_request_syntax(request.url, request.headers))
        return ws_error("Failed to build WS request: " + *bad);
    const auto key = find_header(request.headers, "Sec-WebSocket-Key");
    if (!key) return ws_error("WebSocket protocol error: Missing \"Sec-WebSocket-Key\" header in the request");

    std::string url_text = request.url;
    HeaderList headers = request.headers;
    for (int redirects = 0;; ++redirects) {
        auto url = parse_ws_url(url_text);
        if (!url) return ws_error("URL error: " + url.error());
        auto transport = open_transport(*url, limits.handshake_timeout);
        if (!transport) return ws_error(transport.error());

        const IoResult sent = transport->write_all(render_upgrade_request(url->target, headers));
        if (sent.status != IoResult::Status::Ok) return ws_error(sent.error);
        auto bytes = read_response_head(*transport);
        if (!bytes) return ws_error(bytes.error());
        auto head = parse_response_head(bytes->head);
        if (!head) return ws_error("HTTP format error: " + head.error());

        if (head->status == 101) {
            if (auto bad = check_upgrade_response(*head, *key, headers))
                return ws_error("WebSocket protocol error: " + *bad);
            if (auto bad = transport->set_read_timeout(std::chrono::milliseconds(0))) return ws_error(*bad);
            return WebSocket(std::make_unique<Impl>(std::move(*transport), limits, std::move(bytes->rest)));
        }

        const auto location = find_header(head->headers, "Location");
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
    if (!impl_) return std::unexpected(WsReadError{false, std::string(kClosedText)});
    return impl_->read();
}

Status WebSocket::set_read_timeout(std::chrono::milliseconds timeout) {
    if (!impl_) return ws_error(std::string(kClosedText));
    if (auto bad = impl_->transport.set_read_timeout(timeout)) return ws_error(*bad);
    return {};
}

Status WebSocket::send_text(std::string_view text) {
    if (!impl_) return ws_error(std::string(kClosedText));
    return impl_->send(Opcode::Text, text);
}

Status WebSocket::send_binary(std::string_view data) {
    if (!impl_) return ws_error(std::string(kClosedText));
    return impl_->send(Opcode::Binary, data);
}

void WebSocket::close() {
    if (impl_) impl_->close();
}

}  // namespace corvane::net
