// Drives the WebSocket frame decoder and message assembly over arbitrary bytes the way the
// client's read loop does, and checks that bytes arriving in two pieces give exactly the same
// messages and error as the same bytes arriving at once (a partial frame must never be lost).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/websocket_frame.h"
#include "net/websocket_message.h"

namespace {

using corvane::net::AssembleResult;
using corvane::net::DecodeResult;

// Small limits so the size checks are reached often.
constexpr std::size_t kMaxFrame = 4096;
constexpr std::size_t kMaxMessage = 8192;

struct Outcome {
    std::vector<std::pair<int, std::string>> messages;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

void check(bool condition) {
    if (!condition) std::abort();
}

Outcome run(std::string_view input, std::size_t split) {
    Outcome out;
    corvane::net::MessageAssembler assembler(kMaxMessage);
    std::string buffer;
    std::size_t pos = 0;
    for (std::string_view piece : {input.substr(0, split), input.substr(split)}) {
        buffer.append(piece);
        for (;;) {
            const std::string_view pending = std::string_view(buffer).substr(pos);
            DecodeResult step = corvane::net::decode_frame(pending, kMaxFrame);
            // A reader told it need not wait must not then wait for bytes.
            if (corvane::net::ends_message_now(pending)) check(step.status != DecodeResult::Status::NeedMore);
            if (step.status == DecodeResult::Status::Failed) {
                out.error = corvane::net::describe(step.error);
                return out;
            }
            if (step.status == DecodeResult::Status::NeedMore) {
                check(step.needed == 0 || step.needed > pending.size());
                break;
            }
            check(step.consumed >= 2 && step.consumed <= pending.size());
            check(step.frame.payload.size() <= kMaxFrame);
            pos += step.consumed;
            AssembleResult joined = assembler.push(std::move(step.frame));
            if (joined.status == AssembleResult::Status::Failed) {
                out.error = corvane::net::describe(joined.error);
                return out;
            }
            if (joined.status == AssembleResult::Status::Complete) {
                check(joined.message.data.size() <= kMaxMessage);
                out.messages.emplace_back(static_cast<int>(joined.message.opcode), std::move(joined.message.data));
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose where the stream is cut.
    const std::size_t cut = static_cast<std::size_t>(data[0]) << 8 | data[1];
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t split = input.empty() ? 0 : cut % (input.size() + 1);
    check(run(input, input.size()) == run(input, split));
    return 0;
}
