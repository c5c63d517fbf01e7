#pragma once
// Joins decoded frames into messages: fragmented data messages with control frames in between,
// the message size limit, close payload checks and UTF-8 checks of text. Pure, like the frame
// layer beneath it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/websocket_frame.h"

namespace corvane::net {

struct Message {
    Opcode opcode = Opcode::Text;  // Text, Binary, Close, Ping or Pong
    std::string data;
};

struct AssembleResult {
    enum class Status { Pending, Complete, Failed };
    Status status = Status::Pending;
    Message message;   // Complete
    FrameError error;  // Failed
};

class MessageAssembler {
public:
    explicit MessageAssembler(std::size_t max_message) : max_message_(max_message) {}

    // Takes the next frame. Control frames complete at once; a data message completes with
    // its final fragment.
    AssembleResult push(Frame frame);
    // A fragmented data message is being collected.
    bool in_progress() const { return opcode_.has_value(); }

private:
    std::size_t max_message_;
    std::optional<Opcode> opcode_;  // of the fragmented message being collected
    std::string data_;
};

}  // namespace corvane::net
