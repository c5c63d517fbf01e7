#pragma once
// A connected TCP socket with the few operations the TWS connection needs: connect bounded by
// a deadline, reads bounded by a deadline (for the handshake) or blocking (for the reader
// thread), complete writes, and a shutdown that wakes a thread blocked in either.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace corvane::tws {

using Deadline = std::chrono::steady_clock::time_point;

class Socket {
public:
    // Resolves host with the system resolver and connects to the first address that accepts.
    static Result<Socket> connect(std::string_view host, std::uint16_t port, Deadline deadline);

    Socket() = default;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    // Bytes read (0 = the peer closed), or an error.
    Result<std::size_t> read(char* buffer, std::size_t size);
    // As read, but nullopt once the deadline has passed without data.
    Result<std::optional<std::size_t>> read_until(char* buffer, std::size_t size,
                                                  Deadline deadline);
    // As read, without waiting: nullopt when nothing is there to read at once.
    Result<std::optional<std::size_t>> read_ready(char* buffer, std::size_t size);
    Status write_all(std::string_view bytes);

    // Stops both directions; blocked reads return 0 and writes fail. The descriptor stays open
    // until close() or destruction, so concurrent users never touch a reused descriptor.
    void shutdown();
    // Stops writing only: the peer reads what was sent, then the end; reads go on.
    void shutdown_write();
    void close();

private:
    explicit Socket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace corvane::tws
