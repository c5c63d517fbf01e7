#pragma once
// The outcome of one read or write on the WebSocket's byte stream (plain TCP or TLS).

#include <cstddef>
#include <string>

namespace corvane::net {

struct IoResult {
    enum class Status { Ok, TimedOut, Closed, Failed };
    Status status = Status::Ok;
    std::size_t bytes = 0;  // Ok: bytes moved
    std::string error;      // Failed: the client's text, e.g. "IO error: Connection reset by peer"

    static IoResult ok(std::size_t n) { return {Status::Ok, n, {}}; }
    static IoResult timed_out() { return {Status::TimedOut, 0, {}}; }
    static IoResult closed() { return {Status::Closed, 0, {}}; }
    static IoResult failed(std::string text) { return {Status::Failed, 0, std::move(text)}; }
};

}  // namespace corvane::net
