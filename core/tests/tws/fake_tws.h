#pragma once
// A scripted stand-in for TWS in the tws tests: one listening socket on 127.0.0.1 (ephemeral
// port), driven step by step from the test thread. Every read is bounded so a broken client
// fails the test instead of hanging it.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tws/codec.h"

namespace corvane::tws::testing {

class FakeTws {
public:
    FakeTws() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0)
            throw std::runtime_error("fake TWS cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~FakeTws() {
        drop_client();
        if (listener_ >= 0) ::close(listener_);
    }
    FakeTws(const FakeTws&) = delete;
    FakeTws& operator=(const FakeTws&) = delete;

    std::uint16_t port() const { return port_; }

    void accept() {
        wait_readable(listener_);
        client_ = ::accept(listener_, nullptr, nullptr);
        if (client_ < 0) throw std::runtime_error("fake TWS accept failed");
        const int one = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    // Closes the connection to the client (TWS has no goodbye message).
    void drop_client() {
        if (client_ >= 0) ::close(client_);
        client_ = -1;
    }

    std::string read_exact(std::size_t n) {
        std::string out;
        while (out.size() < n) {
            wait_readable(client_);
            char buf[4096];
            const ssize_t got = ::recv(client_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) throw std::runtime_error("fake TWS: client closed the connection");
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }

    // One framed request, split into its fields.
    std::vector<std::string> read_frame() {
        const std::string len = read_exact(4);
        const std::uint32_t n = (std::uint32_t(std::uint8_t(len[0])) << 24) |
                                (std::uint32_t(std::uint8_t(len[1])) << 16) |
                                (std::uint32_t(std::uint8_t(len[2])) << 8) |
                                std::uint32_t(std::uint8_t(len[3]));
        const std::string payload = read_exact(n);
        last_frame_ = len + payload;
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (start < payload.size()) {
            const auto nul = payload.find('\0', start);
            fields.push_back(payload.substr(start, nul - start));
            if (nul == std::string::npos) break;
            start = nul + 1;
        }
        return fields;
    }
    // The bytes of the last frame read_frame returned, length prefix included.
    const std::string& last_frame() const { return last_frame_; }

    // Whether the client sent anything within the wait.
    bool client_sent_something(int wait_ms) {
        pollfd p{client_, POLLIN, 0};
        return ::poll(&p, 1, wait_ms) > 0;
    }

    void send_raw(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("fake TWS send failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    void send(const std::vector<std::string>& fields) { send_raw(frame(payload(fields))); }

    static std::string payload(const std::vector<std::string>& fields) {
        std::string p;
        for (const auto& f : fields) {
            p += f;
            p.push_back('\0');
        }
        return p;
    }

    // Reads the handshake preamble and its version frame; returns all bytes read.
    std::string read_handshake() {
        std::string bytes = read_exact(4);
        const std::string len = read_exact(4);
        const std::size_t n = (std::size_t(std::uint8_t(len[2])) << 8) | std::uint8_t(len[3]);
        return bytes + len + read_exact(n);
    }

    void send_hello(int version) {
        send_raw(frame(std::to_string(version) + '\0' + "20240102 10:00:00 EST" + '\0'));
    }

    // The whole server side of a normal connect: handshake, START_API, accounts, notices,
    // next valid id. Returns the START_API fields.
    std::vector<std::string> complete_handshake(int version = 193, int next_order_id = 42) {
        accept();
        read_handshake();
        send_hello(version);
        auto start_api = read_frame();
        send({"15", "1", "DU111,DU222"});
        send({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""});
        send({"9", "1", std::to_string(next_order_id)});
        return start_api;
    }

private:
    static void wait_readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) throw std::runtime_error("fake TWS: nothing to read in 5 s");
    }

    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    std::string last_frame_;
};

}  // namespace corvane::tws::testing
