#include "net/tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "util/errno_text.h"

namespace corvane::net {
namespace {

// The socket under the session. Kept at a stable address because the BIO points at it.
struct SocketLink {
    int fd = -1;
    int last_errno = 0;
};

SocketLink* link_of(BIO* bio) { return static_cast<SocketLink*>(BIO_get_data(bio)); }

// Our own socket BIO: send() with MSG_NOSIGNAL so a peer that went away yields EPIPE instead
// of killing the process, and EAGAIN from SO_RCVTIMEO turned into a retryable read.
int bio_write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    SocketLink* link = link_of(bio);
    ssize_t n;
    do {
        n = ::send(link->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        link->last_errno = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return -1;
    }
    return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    SocketLink* link = link_of(bio);
    ssize_t n;
    do {
        n = ::recv(link->fd, data, static_cast<std::size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        link->last_errno = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return -1;
    }
    return static_cast<int>(n);
}

int bio_puts(BIO* bio, const char* text) {
    return bio_write(bio, text, static_cast<int>(std::char_traits<char>::length(text)));
}

long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socket_method() {
    static const BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "corvane socket");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_puts(m, bio_puts);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

bool is_ip_literal(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The first queued OpenSSL error as text, the queue cleared.
std::string openssl_error_text() {
    const unsigned long code = ERR_peek_error();
    std::string text;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason) {
            text = reason;
        } else {
            char buf[256];
            ERR_error_string_n(code, buf, sizeof buf);
            text = buf;
        }
    }
    ERR_clear_error();
    return text;
}

struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

struct TlsSession::State {
    SocketLink link;
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;

    // Text for a failed SSL call whose SSL_get_error was `code`.
    std::string failure_text(int ret, int code) {
        if (code == SSL_ERROR_SYSCALL) {
            ERR_clear_error();
            if (ret == 0 || link.last_errno == 0) return "TLS error: connection closed unexpectedly";
            return "IO error: " + util::errno_text(link.last_errno);
        }
        std::string text = openssl_error_text();
        if (text.empty()) text = "TLS failure (code " + std::to_string(code) + ")";
        return "TLS error: " + text;
    }
};

TlsSession::TlsSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsSession::TlsSession(TlsSession&&) noexcept = default;
TlsSession& TlsSession::operator=(TlsSession&&) noexcept = default;
TlsSession::~TlsSession() = default;

std::expected<TlsSession, std::string> TlsSession::start(int fd, const std::string& host,
                                                        const std::optional<std::string>& ca_file) {
    ERR_clear_error();
    auto state = std::make_unique<State>();
    state->link.fd = fd;

    state->ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!state->ctx) return std::unexpected("TLS error: " + openssl_error_text());
    SSL_CTX* ctx = state->ctx.get();
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // WebSocket framing detects a truncated stream itself, and servers commonly drop the
    // connection without close_notify; report that as an end of stream, not a TLS failure.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (ca_file) {
        if (SSL_CTX_load_verify_locations(ctx, ca_file->c_str(), nullptr) != 1)
            return std::unexpected("TLS error: cannot load the CA file " + *ca_file + ": " + openssl_error_text());
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        return std::unexpected("TLS error: cannot load the default trust store: " + openssl_error_text());
    }

    state->ssl.reset(SSL_new(ctx));
    if (!state->ssl) return std::unexpected("TLS error: " + openssl_error_text());
    SSL* ssl = state->ssl.get();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (is_ip_literal(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            return std::unexpected("TLS error: " + openssl_error_text());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1)
            return std::unexpected("TLS error: " + openssl_error_text());
    }

    BIO* bio = BIO_new(socket_method());
    if (!bio) return std::unexpected("TLS error: " + openssl_error_text());
    BIO_set_data(bio, &state->link);
    SSL_set_bio(ssl, bio, bio);

    const int ret = SSL_connect(ssl);
    if (ret != 1) {
        const int code = SSL_get_error(ssl, ret);
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            return std::unexpected(std::string("TLS error: certificate verify failed: ") +
                                   X509_verify_cert_error_string(verify));
        }
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return std::unexpected("IO error: " + util::errno_text(EAGAIN));
        }
        return std::unexpected(state->failure_text(ret, code));
    }
    return TlsSession(std::move(state));
}

IoResult TlsSession::read_some(char* buffer, std::size_t size) {
    ERR_clear_error();
    state_->link.last_errno = 0;
    const int want = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    const int ret = SSL_read(state_->ssl.get(), buffer, want);
    if (ret > 0) return IoResult::ok(static_cast<std::size_t>(ret));
    const int code = SSL_get_error(state_->ssl.get(), ret);
    switch (code) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            ERR_clear_error();
            return IoResult::timed_out();
        case SSL_ERROR_ZERO_RETURN:
            return IoResult::closed();
        case SSL_ERROR_SYSCALL:
            if (ret == 0 || state_->link.last_errno == 0) {
                ERR_clear_error();
                return IoResult::closed();
            }
            [[fallthrough]];
        default:
            return IoResult::failed(state_->failure_text(ret, code));
    }
}

IoResult TlsSession::write_all(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ERR_clear_error();
        state_->link.last_errno = 0;
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, INT_MAX));
        const int ret = SSL_write(state_->ssl.get(), data.data() + done, chunk);
        if (ret <= 0) {
            const int code = SSL_get_error(state_->ssl.get(), ret);
            if (code == SSL_ERROR_WANT_WRITE || code == SSL_ERROR_WANT_READ) {
                ERR_clear_error();
                return IoResult::failed("IO error: " + util::errno_text(EAGAIN));
            }
            return IoResult::failed(state_->failure_text(ret, code));
        }
        done += static_cast<std::size_t>(ret);
    }
    return IoResult::ok(done);
}

void TlsSession::close_notify() {
    if (!state_) return;
    SSL_shutdown(state_->ssl.get());
    ERR_clear_error();
}

}  // namespace corvane::net
