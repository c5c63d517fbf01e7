// Server text through the Atmosphere frame parser, the envelope decoder, every body decoder
// and the event mapping, into a fresh AppState. Nothing a server pushes may crash the client.
//
// The whole input is parsed as one text frame. It is also wrapped as the body of an envelope
// whose type the first byte picks, so body decoders see arbitrary JSON directly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dxtrade/mapping.h"
#include "dxtrade/wire.h"
#include "state.h"

namespace {

constexpr std::string_view kTypes[] = {
    "ACCOUNTS", "ACCOUNT_SWITCHED", "ACCOUNT_METRICS", "ORDERS", "POSITIONS", "QUOTE",
    "TRADE",    "SUMMARY",          "SHORT_LOCATE_DESTINATIONS", "INSTRUMENTS", "OTHER",
};

void apply_all(corvane::AppState& state, corvane::dxtrade::types::AtmosphereFrame frame) {
    for (auto& message : frame.messages)
        for (auto& event : corvane::dxtrade::types::into_broker_events(std::move(message)))
            state.apply(std::move(event));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    corvane::AppState state;
    apply_all(state, corvane::dxtrade::types::parse_atmosphere_frame(input));

    if (size > 0) {
        // Without '|' in the body, the wrapped envelope stays one frame part.
        std::string body(input.substr(1));
        for (char& c : body)
            if (c == '|') c = ' ';
        const std::string envelope = std::string(R"({"type":")") +
                                     std::string(kTypes[data[0] % std::size(kTypes)]) +
                                     R"(","accountId":1,"body":)" + body + "}";
        apply_all(state, corvane::dxtrade::types::parse_atmosphere_frame(envelope));
    }
    (void)corvane::dxtrade::types::utf8_prefix(input, 200);
    return 0;
}
