// Atmosphere text frames: parts separated by '|', with message lengths, the connection's
// tracking id and JSON envelopes mixed. Lengths are not used to delimit anything.

#include <algorithm>

#include "dxtrade/debug_line.h"
#include "dxtrade/price_reader.h"
#include "dxtrade/wire.h"
#include "types_json.h"
#include "util/ascii.h"

namespace corvane::dxtrade::types {

namespace {

void parse_part(std::string_view part, simdjson::dom::parser& parser, AtmosphereFrame& frame) {
    if (part.empty() || util::all_digits(part)) return;
    if (!frame.tracking_id && is_tracking_id(part)) {
        frame.tracking_id = std::string(part);
        return;
    }
    if (auto prices = read_price_message(part)) {
        frame.messages.push_back(std::move(*prices));
        return;
    }
    // Alive until the message is built, so ids beyond 64 bits keep their own digits.
    const util::JsonDocument document(parser, part);
    auto envelope = parse_envelope(document);
    if (!envelope) {
        if (part.front() == '{')
            debug_line("[ws] Failed to parse envelope: {} | raw: {}", envelope.error().message(),
                       utf8_prefix(part, 300));
        else
            debug_line("[ws] Non-JSON frame part ({} chars): {}", part.size(), utf8_prefix(part, 200));
        return;
    }
    if (debug_enabled()) {
        const std::string account =
            envelope->accountId ? corvane::types::to_compact_json(*envelope->accountId) : "null";
        debug_line("[ws] Got message type={} accountId={}", envelope->type, account);
    }
    frame.messages.push_back(into_message(*envelope));
}

}  // namespace

bool is_tracking_id(std::string_view part) {
    return part.size() == 36 && std::all_of(part.begin(), part.end(), [](char c) {
               return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
           });
}

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
    // One parser per thread, reused: its buffers grow to the largest part seen.
    thread_local simdjson::dom::parser parser;
    AtmosphereFrame frame;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find('|', start);
        const std::size_t end = bar == std::string_view::npos ? text.size() : bar;
        parse_part(text.substr(start, end - start), parser, frame);
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return frame;
}

}  // namespace corvane::dxtrade::types
