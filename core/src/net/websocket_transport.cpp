#include "net/websocket_transport.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "util/errno_text.h"

namespace corvane::net {
namespace {

struct AddrInfoFree {
    void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

// Connects `fd` to `addr`, giving up at `deadline` when there is one. The connect runs
// non-blocking in both cases: a signal that interrupts it leaves the attempt going on, to be
// waited for, not retried (a second connect() would report EALREADY or EISCONN).
bool connect_within(int fd, const addrinfo& addr, std::optional<Deadline> deadline) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    if (::connect(fd, addr.ai_addr, addr.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return false;
        pollfd p{fd, POLLOUT, 0};
        for (;;) {
            int wait_ms = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return false;
                wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
            }
            const int rc = ::poll(&p, 1, wait_ms);
            if (rc > 0) break;
            if (rc < 0 && errno != EINTR) return false;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    }
    return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

std::expected<Transport, TcpConnectError> Transport::connect_tcp(const std::string& host,
                                                                 std::uint16_t port,
                                                                 std::optional<Deadline> deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        std::string message = rc == EAI_SYSTEM ? util::errno_text(errno) : gai_strerror(rc);
        return std::unexpected(TcpConnectError{TcpConnectError::Kind::Resolve, std::move(message)});
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);

    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        if (!connect_within(fd, *ai, deadline)) {
            close_fd(fd);
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return Transport(fd);
    }
    return std::unexpected(TcpConnectError{TcpConnectError::Kind::Unreachable, {}});
}

Transport::Transport(Transport&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), tls_(std::move(other.tls_)) {
    other.tls_.reset();
}

Transport& Transport::operator=(Transport&& other) noexcept {
    if (this != &other) {
        tls_.reset();
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
        tls_ = std::move(other.tls_);
        other.tls_.reset();
    }
    return *this;
}

Transport::~Transport() {
    tls_.reset();
    close_fd(fd_);
}

std::optional<std::string> Transport::start_tls(const std::string& host,
                                                const std::optional<std::string>& ca_file) {
    auto session = TlsSession::start(fd_, host, ca_file);
    if (!session) return session.error();
    tls_.emplace(std::move(*session));
    return std::nullopt;
}

IoResult Transport::read_some(char* buffer, std::size_t size) {
    if (fd_ < 0) return IoResult::closed();
    if (tls_) return tls_->read_some(buffer, size);
    ssize_t n;
    do {
        n = ::recv(fd_, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return IoResult::ok(static_cast<std::size_t>(n));
    if (n == 0) return IoResult::closed();
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::timed_out();
    return IoResult::failed("IO error: " + util::errno_text(errno));
}

IoResult Transport::write_all(std::string_view data) {
    if (fd_ < 0) return IoResult::failed("Trying to work with closed connection");
    if (tls_) return tls_->write_all(data);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoResult::failed("IO error: " + util::errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return IoResult::ok(done);
}

std::optional<std::string> Transport::set_read_timeout(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return std::string("Trying to work with closed connection");
    const auto ms = std::max<std::int64_t>(timeout.count(), 0);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return "IO error: " + util::errno_text(errno);
    return std::nullopt;
}

void Transport::close() {
    if (tls_) tls_->close_notify();
    tls_.reset();
    close_fd(fd_);
    fd_ = -1;
}

}  // namespace corvane::net
