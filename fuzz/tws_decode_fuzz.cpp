// Server bytes through the frame splitter and every message decoder, at a server version taken
// from the first input byte. Nothing a server sends may crash or hang the reader, and the
// reader's stream decoder (which fills the records it kept from earlier messages) must give
// exactly what a fresh decode of each frame gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tws/codec.h"
#include "tws/messages.h"

namespace {

using namespace corvane::tws;

void check_against_fresh(messages::Decoder& stream, std::string_view payload) {
    auto fresh = messages::decode(stream.server_version(), payload);
    auto kept = stream.decode(payload);
    if (kept.has_value() != fresh.has_value()) std::abort();
    if (!fresh) {
        if (kept.error().message() != fresh.error().message()) std::abort();
        return;
    }
    if ((*kept != nullptr) != fresh->has_value()) std::abort();
    // A record holding NaN equals nothing, not even itself: there is nothing to compare then.
    if (*kept && **fresh == **fresh && !(**kept == **fresh)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int version = 100 + data[0] % 94;
    const std::size_t chunk = 1 + data[1] % 64;  // how TCP happens to cut the stream
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);

    // The stream as frames.
    FrameSplitter splitter;
    messages::Decoder stream(version);
    for (std::size_t at = 0; at < rest.size(); at += chunk) {
        splitter.append(rest.substr(at, chunk));
        for (;;) {
            auto payload = splitter.next();
            if (!payload || !*payload) break;
            check_against_fresh(stream, **payload);
        }
        if (!splitter.next()) break;  // broken stream: the connection would close
    }
    // The same bytes as one payload, so field layouts get exercised without length prefixes.
    check_against_fresh(stream, rest);
    (void)messages::decode_server_hello(rest);
    return 0;
}
