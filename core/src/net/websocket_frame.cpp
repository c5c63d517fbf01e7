/*
 * Translates between raw bytes and single WebSocket frames, keeping no state between calls.
 * decode_frame() judges the header first, then the length, and copies the payload out only when
 * the whole frame is there, so a caller can retry with the same bytes plus more.
 * ends_message_now() reads the same header fields without building a frame, and its checks have to
 * stay in step with decode_frame(). encode_client_frame() writes the opposite direction, where
 * masking is mandatory.
 */
#include "net/websocket_frame.h"

namespace corvane::net {
namespace {

constexpr std::uint8_t kFin = 0x80;
constexpr std::uint8_t kReserved = 0x70;
// Same bit as kFin but in the second header byte, above the 7-bit length.
constexpr std::uint8_t kMasked = 0x80;
constexpr std::size_t kMaxControlPayload = 125;

// RFC 6455 reserves 0x3 to 0x7 and 0xB to 0xF, so they are refused.
bool known_opcode(std::uint8_t op) {
    return op <= 0x2 || (op >= 0x8 && op <= 0xA);
}

DecodeResult failed(FrameErrorKind kind, std::string detail) {
    DecodeResult r;
    r.status = DecodeResult::Status::Failed;
    r.error = {kind, std::move(detail)};
    return r;
}

DecodeResult need_more(std::size_t needed) {
    DecodeResult r;
    r.needed = needed;
    return r;
}

}  // namespace

std::string describe(const FrameError& error) {
    switch (error.kind) {
        case FrameErrorKind::Protocol: return "WebSocket protocol error: " + error.detail;
        case FrameErrorKind::SpaceLimit: return "Space limit exceeded: " + error.detail;
        case FrameErrorKind::Utf8: return "UTF-8 encoding error";
    }
    return error.detail;
}

DecodeResult decode_frame(std::string_view input, std::size_t max_frame) {
    if (input.size() < 2) return need_more(0);
    const auto b0 = static_cast<std::uint8_t>(input[0]);
    const auto b1 = static_cast<std::uint8_t>(input[1]);
    const bool fin = (b0 & kFin) != 0;
    const std::uint8_t op = b0 & 0x0F;

    if ((b0 & kReserved) != 0)
        return failed(FrameErrorKind::Protocol, "Reserved bits are non-zero");
    if (!known_opcode(op))
        return failed(FrameErrorKind::Protocol, "Unknown opcode " + std::to_string(op));
    if ((b1 & kMasked) != 0)
        return failed(FrameErrorKind::Protocol, "Received a masked frame from the server");

    const auto opcode = static_cast<Opcode>(op);
    const std::uint8_t len7 = b1 & 0x7F;
    if (is_control(opcode)) {
        if (!fin) return failed(FrameErrorKind::Protocol, "Fragmented control frame");
        if (len7 > kMaxControlPayload)
            return failed(FrameErrorKind::Protocol, "Control frame too big");
    }

    // The 7-bit length doubles as a selector: 126 means two more length bytes follow, 127 means
    // eight. For 0x81 0x7E 0x01 0x00 the header is 4 bytes, the length 256 and the total 260.
    const std::size_t header = len7 == 127 ? 10 : len7 == 126 ? 4 : 2;
    if (input.size() < header) return need_more(0);
    std::uint64_t length = len7;
    if (len7 >= 126) {
        length = 0;
        for (std::size_t i = 2; i < header; ++i)
            length = length << 8 | static_cast<std::uint8_t>(input[i]);
        // RFC 6455 requires the top bit of a 64-bit length to be zero.
        if (length >> 63 != 0)
            return failed(FrameErrorKind::Protocol, "Invalid frame length");
    }
    // Comes before the casts below: a length within max_frame fits in size_t, so they cannot
    // truncate it.
    if (length > max_frame) {
        return failed(FrameErrorKind::SpaceLimit,
                      "Frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                          std::to_string(max_frame) + " bytes");
    }

    const std::size_t total = header + static_cast<std::size_t>(length);
    if (input.size() < total) return need_more(total);

    DecodeResult r;
    r.status = DecodeResult::Status::Complete;
    r.consumed = total;
    r.frame.fin = fin;
    r.frame.opcode = opcode;
    r.frame.payload.assign(input.substr(header, static_cast<std::size_t>(length)));
    return r;
}

bool ends_message_now(std::string_view input) {
    if (input.size() < 2) return false;
    const auto b0 = static_cast<std::uint8_t>(input[0]);
    const auto b1 = static_cast<std::uint8_t>(input[1]);
    const std::uint8_t len7 = b1 & 0x7F;
    const std::size_t header = len7 == 127 ? 10 : len7 == 126 ? 4 : 2;
    if (input.size() < header) return false;
    std::uint64_t length = len7;
    if (len7 >= 126) {
        length = 0;
        for (std::size_t i = 2; i < header; ++i) length = length << 8 | static_cast<std::uint8_t>(input[i]);
    }
    // Subtracting the header, known to fit by now, avoids the overflow that header + length could
    // hit with an unchecked 64-bit length.
    const bool whole = length <= input.size() - header;
    const bool refused = (b0 & kReserved) != 0 || (b1 & kMasked) != 0 || !known_opcode(b0 & 0x0F);
    return refused || (whole && (b0 & kFin) != 0);
}

std::string encode_client_frame(Opcode opcode, std::string_view payload,
                                std::array<std::uint8_t, 4> mask) {
    std::string out;
    // 14 is the longest header: 2 bytes, 8 of extended length and 4 of mask.
    out.reserve(payload.size() + 14);
    out += static_cast<char>(kFin | static_cast<std::uint8_t>(opcode));
    const std::uint64_t n = payload.size();
    if (n <= 125) {
        out += static_cast<char>(kMasked | n);
    } else if (n <= 0xFFFF) {
        // The shortest length form is required. A payload of 300 bytes gives 0xFE 0x01 0x2C.
        out += static_cast<char>(kMasked | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(kMasked | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    }
    for (std::uint8_t m : mask) out += static_cast<char>(m);
    const std::size_t start = out.size();
    out.append(payload);
    // Payload byte i is combined with mask byte i mod 4; applying the same XOR again restores it.
    for (std::size_t i = 0; i < payload.size(); ++i) out[start + i] ^= static_cast<char>(mask[i & 3]);
    return out;
}

}  // namespace corvane::net
