#include "net/websocket_message.h"

#include <cstdint>

#include "util/utf8.h"

namespace corvane::net {
namespace {

AssembleResult failed(FrameErrorKind kind, std::string detail) {
    AssembleResult r;
    r.status = AssembleResult::Status::Failed;
    r.error = {kind, std::move(detail)};
    return r;
}

AssembleResult complete(Opcode opcode, std::string data) {
    AssembleResult r;
    r.status = AssembleResult::Status::Complete;
    r.message = {opcode, std::move(data)};
    return r;
}

// Codes a peer may send in a close frame: the defined ones and the registered/private ranges.
bool valid_close_code(unsigned code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

}  // namespace

AssembleResult MessageAssembler::push(Frame frame) {
    switch (frame.opcode) {
        case Opcode::Ping:
        case Opcode::Pong:
            return complete(frame.opcode, std::move(frame.payload));
        case Opcode::Close: {
            const std::string& p = frame.payload;
            if (p.size() == 1) return failed(FrameErrorKind::Protocol, "Close frame with a one-byte payload");
            if (p.size() >= 2) {
                const unsigned code = static_cast<std::uint8_t>(p[0]) << 8 | static_cast<std::uint8_t>(p[1]);
                if (!valid_close_code(code))
                    return failed(FrameErrorKind::Protocol, "Invalid close status code " + std::to_string(code));
                if (!util::is_valid_utf8(std::string_view(p).substr(2)))
                    return failed(FrameErrorKind::Utf8, "close reason");
            }
            return complete(Opcode::Close, std::move(frame.payload));
        }
        case Opcode::Continuation:
            if (!opcode_)
                return failed(FrameErrorKind::Protocol, "Continuation frame without a message to continue");
            break;
        case Opcode::Text:
        case Opcode::Binary:
            if (opcode_)
                return failed(FrameErrorKind::Protocol, "New data frame while a fragmented message is in progress");
            opcode_ = frame.opcode;
            data_.clear();
            break;
    }

    if (frame.payload.size() > max_message_ - data_.size()) {
        const std::size_t size = data_.size() + frame.payload.size();
        opcode_.reset();
        data_.clear();
        data_.shrink_to_fit();
        return failed(FrameErrorKind::SpaceLimit,
                      "Message of " + std::to_string(size) + " bytes exceeds the limit of " +
                          std::to_string(max_message_) + " bytes");
    }
    if (data_.empty()) {
        data_ = std::move(frame.payload);
    } else {
        data_ += frame.payload;
    }
    if (!frame.fin) return {};

    const Opcode opcode = *opcode_;
    opcode_.reset();
    std::string data = std::move(data_);
    data_.clear();
    if (opcode == Opcode::Text && !util::is_valid_utf8(data)) return failed(FrameErrorKind::Utf8, "text message");
    return complete(opcode, std::move(data));
}

}  // namespace corvane::net
