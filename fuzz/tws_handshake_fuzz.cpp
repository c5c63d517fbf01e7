// What TWS answers to the client's opening bytes, read as the handshake reads it: the server
// version reply and its negotiation, then messages at the negotiated version until the managed
// accounts and the first order id have arrived. The first input byte picks how TCP cuts the
// stream; the rest is the server's byte stream.
//
// Checked beyond "no crash":
// - the stream splits into the same payloads whether it arrives cut or at once, and no payload
//   claims more bytes than arrived;
// - every payload is decoded from an allocation of exactly its size, so a decoder reading past
//   its frame is an AddressSanitizer finding;
// - a negotiated version lies within the range the client announced, and the texts read from
//   single fields (connection time, account names) hold no field separator.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tws/client.h"
#include "tws/codec.h"
#include "tws/messages.h"

namespace {

namespace tws = corvane::tws;
namespace messages = corvane::tws::messages;

void check(bool condition) {
    if (!condition) std::abort();
}

// Payloads up to the first broken frame length, the stream arriving `chunk` bytes at a time.
std::vector<std::string> split(std::string_view stream, std::size_t chunk) {
    tws::FrameSplitter splitter;
    std::vector<std::string> payloads;
    std::size_t consumed = 0;
    for (std::size_t fed = 0; fed < stream.size();) {
        const std::string_view piece = stream.substr(fed, chunk);
        splitter.append(piece);
        fed += piece.size();
        for (;;) {
            auto payload = splitter.next();
            if (!payload) return payloads;
            if (!*payload) break;
            consumed += 4 + (*payload)->size();
            check(consumed <= fed);
            payloads.emplace_back(**payload);  // the view lasts only until the next call
        }
    }
    return payloads;
}

// The payload in a buffer of exactly its size: no terminator or spare capacity to hide an
// over-read.
struct ExactCopy {
    explicit ExactCopy(const std::string& payload)
        : bytes(std::make_unique<char[]>(payload.size())), size(payload.size()) {
        std::copy(payload.begin(), payload.end(), bytes.get());
    }
    std::string_view view() const { return {bytes.get(), size}; }
    std::unique_ptr<char[]> bytes;
    std::size_t size;
};

void check_text(const std::string& text) { check(text.find('\0') == std::string::npos); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto payloads = split(stream, chunk);
    check(payloads == split(stream, stream.size()));

    std::optional<int> version;
    bool have_accounts = false;
    bool have_order_id = false;
    for (const std::string& payload : payloads) {
        const ExactCopy copy(payload);
        if (!version) {
            auto hello = messages::negotiate_server_version(copy.view(), tws::kMinServerVersion,
                                                            tws::kMaxServerVersion);
            if (!hello) return 0;  // the connection fails
            check(hello->server_version >= tws::kMinServerVersion &&
                  hello->server_version <= tws::kMaxServerVersion);
            check_text(hello->connection_time);
            version = hello->server_version;
            continue;
        }
        auto message = messages::decode(*version, copy.view());
        if (!message || !*message) continue;
        if (auto* accounts = std::get_if<messages::ManagedAccounts>(&**message)) {
            for (const std::string& account : accounts->accounts) {
                check(!account.empty() && account.find(',') == std::string::npos);
                check_text(account);
            }
            have_accounts = true;
        }
        if (std::holds_alternative<messages::NextValidId>(**message)) have_order_id = true;
        if (have_accounts && have_order_id) break;  // the handshake is done
    }
    return 0;
}
