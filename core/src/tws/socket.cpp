#include "tws/socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/errno_text.h"

namespace corvane::tws {

namespace {

int remaining_ms(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits for the descriptor to be ready for `events`; false at the deadline.
Result<bool> wait_ready(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return std::unexpected(Error::io(util::errno_text(errno)));
    }
}

// Non-blocking connect so that an unresponsive address cannot outlast the deadline.
Result<int> connect_one(const addrinfo& ai, Deadline deadline) {
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) return std::unexpected(Error::io(util::errno_text(errno)));
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int err = 0;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            err = errno;
        } else {
            auto ready = wait_ready(fd, POLLOUT, deadline);
            if (!ready) {
                ::close(fd);
                return std::unexpected(ready.error());
            }
            if (!*ready) {
                err = ETIMEDOUT;
            } else {
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
    }
    if (err != 0) {
        ::close(fd);
        return std::unexpected(Error::io(util::errno_text(err)));
    }
    ::fcntl(fd, F_SETFL, flags);
    // Requests are small and answered one by one: do not let them wait for earlier ACKs.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

Result<Socket> Socket::connect(std::string_view host, std::uint16_t port, Deadline deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string host_text(host);
    const std::string port_text = std::to_string(port);
    if (const int rc = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &list); rc != 0)
        return std::unexpected(
            Error::io(fmt::format("cannot resolve {}: {}", host_text, ::gai_strerror(rc))));
    std::string last_error = "no address";
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        auto fd = connect_one(*ai, deadline);
        if (fd) {
            ::freeaddrinfo(list);
            return Socket(*fd);
        }
        last_error = fd.error().message();
    }
    ::freeaddrinfo(list);
    return std::unexpected(Error::io(last_error));
}

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Socket::~Socket() { close(); }

Result<std::size_t> Socket::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(Error::io(util::errno_text(errno)));
    }
}

Result<std::optional<std::size_t>> Socket::read_until(char* buffer, std::size_t size,
                                                      Deadline deadline) {
    auto ready = wait_ready(fd_, POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::nullopt;
    auto n = read(buffer, size);
    if (!n) return std::unexpected(n.error());
    return *n;
}

Result<std::optional<std::size_t>> Socket::read_ready(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        if (errno != EINTR) return std::unexpected(Error::io(util::errno_text(errno)));
    }
}

Status Socket::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::io(util::errno_text(errno)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void Socket::shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::shutdown_write() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Socket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace corvane::tws
