#pragma once
// The frame layer of the WebSocket client: decodes server frames from the front of a byte
// buffer and encodes masked client frames. Pure functions over bytes, so the parser runs
// without a socket (and builds with compilers that lack <expected>, as the fuzz build does).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::net {

enum class Opcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

inline bool is_control(Opcode op) { return static_cast<std::uint8_t>(op) >= 0x8; }

struct Frame {
    bool fin = true;
    Opcode opcode = Opcode::Text;
    std::string payload;  // unmasked
};

enum class FrameErrorKind { Protocol, SpaceLimit, Utf8 };

struct FrameError {
    FrameErrorKind kind = FrameErrorKind::Protocol;
    std::string detail;
};

// The client's text for the failure: "WebSocket protocol error: ...", "Space limit exceeded: ..."
// or "UTF-8 encoding error".
std::string describe(const FrameError& error);

struct DecodeResult {
    enum class Status { NeedMore, Complete, Failed };
    Status status = Status::NeedMore;
    std::size_t consumed = 0;  // Complete: bytes the frame took from the front of the input
    std::size_t needed = 0;    // NeedMore: the frame's whole size once its header is in, else 0
    Frame frame;               // Complete
    FrameError error;          // Failed
};

// Decodes the frame at the start of `input`. Fails as soon as the header shows a violation
// (reserved bits, unknown opcode, masked server frame, fragmented or oversized control frame)
// or a payload longer than `max_frame`, without waiting for the payload.
DecodeResult decode_frame(std::string_view input, std::size_t max_frame);

// Whether decoding the frame at the start of `input` needs no more bytes and ends a message: a
// whole control frame or final frame, or a header decode_frame refuses at once.
bool ends_message_now(std::string_view input);

// One whole client frame (FIN set) with its payload masked by `mask`.
std::string encode_client_frame(Opcode opcode, std::string_view payload,
                                std::array<std::uint8_t, 4> mask);

}  // namespace corvane::net
