// Server bytes through the frame splitter and every message decoder, at a server version taken
// from the first input byte. Nothing a server sends may crash or hang the reader.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tws/codec.h"
#include "tws/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int version = 100 + data[0] % 94;
    const std::size_t chunk = 1 + data[1] % 64;  // how TCP happens to cut the stream
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);

    // The stream as frames.
    corvane::tws::FrameSplitter splitter;
    for (std::size_t at = 0; at < rest.size(); at += chunk) {
        splitter.append(rest.substr(at, chunk));
        for (;;) {
            auto payload = splitter.next();
            if (!payload || !*payload) break;
            (void)corvane::tws::messages::decode(version, **payload);
        }
        if (!splitter.next()) break;  // broken stream: the connection would close
    }
    // The same bytes as one payload, so field layouts get exercised without length prefixes.
    (void)corvane::tws::messages::decode(version, rest);
    (void)corvane::tws::messages::decode_server_hello(rest);
    return 0;
}
