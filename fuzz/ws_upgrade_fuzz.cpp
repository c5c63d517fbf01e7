// The server's answer to the WebSocket upgrade request, read as the client reads it: the head
// up to the blank line, the status line and headers (folded or repeated ones included), then
// either the 101 checks or the redirect that a 3xx with a Location asks for.
//
// The first input byte picks the request: whether it offered an extension, and whether it went
// over wss or ws. Checked beyond "no crash":
// - a parsed head prints back to a head that parses to the same status, reason and headers;
// - an accepted upgrade had exactly one Sec-WebSocket-Accept, the one the key asks for, and no
//   extension the request did not offer;
// - a followed redirect leads to a ws/wss URL, never from wss down to ws, and a request going to
//   another host carries no Cookie or Authorization header.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/header_list.h"
#include "net/url.h"
#include "net/websocket_handshake.h"
#include "util/ascii.h"

namespace {

namespace net = corvane::net;
using corvane::util::iequals;
using corvane::util::trim;

// The key and answer of RFC 6455's own example, so that seeds can hold a valid answer.
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

void check(bool condition) {
    if (!condition) std::abort();
}

net::HeaderList request_headers(const net::WsUrl& url, bool offer_extension) {
    net::HeaderList headers = {
        {"Host", url.authority},
        {"Cookie", "JSESSIONID=p1; DXT_SESSION=s1"},
        {"Origin", "https://trade.example-broker.com"},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", std::string(kKey)},
    };
    if (offer_extension) headers.emplace_back("Sec-WebSocket-Extensions", "permessage-deflate");
    return headers;
}

std::string render(const net::ResponseHead& head) {
    std::string out = "HTTP/1.1 " + std::to_string(head.status) + " " + head.reason + "\r\n";
    for (const auto& [name, value] : head.headers) out += name + ": " + value + "\r\n";
    return out + "\r\n";
}

void check_round_trip(const net::ResponseHead& head) {
    const std::string text = render(head);
    check(net::find_head_end(text) == text.size());
    auto again = net::parse_response_head(text);
    check(again.has_value());
    check(again->status == head.status && again->reason == head.reason && again->headers == head.headers);
}

void check_accepted(const net::ResponseHead& head, bool offered_extension) {
    std::vector<std::string_view> accepts;
    for (const auto& [name, value] : head.headers) {
        if (iequals(name, "Sec-WebSocket-Accept")) accepts.push_back(trim(value));
        if (iequals(name, "Sec-WebSocket-Extensions") && !offered_extension) check(trim(value).empty());
    }
    check(accepts.size() == 1 && accepts[0] == kAccept);
}

void check_redirect(const net::WsUrl& current, const net::HeaderList& headers,
                    const std::string& location) {
    auto next = net::redirect_request(current, headers, location);
    if (!next) return;
    auto url = net::parse_ws_url(next->url);
    check(url.has_value());
    check(next->url.find('#') == std::string::npos);
    check(!current.secure || url->secure);
    check(next->headers.size() <= headers.size());
    if (!iequals(url->host, current.host)) {
        check(!net::find_header(next->headers, "Cookie"));
        check(!net::find_header(next->headers, "Authorization"));
    }
    const std::string* host = net::find_header(next->headers, "Host");
    check(host && (*host == current.authority || *host == url->authority));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool offer_extension = data[0] & 1;
    static const auto secure = net::parse_ws_url(
        "wss://trade.example-broker.com/client/connector?X-Atmosphere-tracking-id=0");
    static const auto plain = net::parse_ws_url("ws://127.0.0.1:8080/client/connector");
    const net::WsUrl& current = data[0] & 2 ? *plain : *secure;
    const net::HeaderList headers = request_headers(current, offer_extension);

    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto end = net::find_head_end(bytes);
    if (!end) return 0;  // the client reads on, up to its limit
    auto head = net::parse_response_head(bytes.substr(0, *end));
    if (!head) {
        check(!head.error().empty());
        return 0;
    }
    check(head->status >= 100 && head->status <= 999);
    check_round_trip(*head);
    check(net::status_text(head->status, head->reason).starts_with(std::to_string(head->status)));

    if (head->status == 101) {
        if (!net::check_upgrade_response(*head, kKey, headers)) check_accepted(*head, offer_extension);
    } else if (const std::string* location = net::find_header(head->headers, "Location");
               location && head->status >= 300 && head->status < 400) {
        check_redirect(current, headers, *location);
    }
    return 0;
}
