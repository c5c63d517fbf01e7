#pragma once
// The HTTP side of opening a WebSocket: checking and rendering the upgrade request, reading the
// server's response head, checking a 101 answer and working out where a redirect leads.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/header_list.h"
#include "net/url.h"

namespace corvane::net {

// Nothing when the request can be put on the wire: the URL is a valid URI, header names are
// tokens and values carry no control character other than tab. Otherwise the description of
// what is wrong (never a header value, which may be a secret).
std::optional<std::string> check_request_syntax(std::string_view url, const HeaderList& headers);

// "GET {target} HTTP/1.1", the headers exactly as given and in order, and the blank line.
std::string render_upgrade_request(std::string_view target, const HeaderList& headers);

// The Sec-WebSocket-Accept value a server must answer to `key`.
std::string websocket_accept_for(std::string_view key);

// Whether the comma-separated `value` lists `token` (any case).
bool header_has_token(std::string_view value, std::string_view token);

struct ResponseHead {
    int status = 0;
    std::string reason;
    HeaderList headers;
};

constexpr std::size_t kMaxResponseHead = 64 * 1024;

// The size of the head (through the blank line) when `data` holds all of it.
std::optional<std::size_t> find_head_end(std::string_view data);

// Parses a complete head; fails with a description of the malformed part.
std::expected<ResponseHead, std::string> parse_response_head(std::string_view head);

// Nothing when a 101 answer completes the upgrade for `key`; otherwise what is wrong.
// Extension and sub-protocol answers are accepted only when the request offered them.
std::optional<std::string> check_upgrade_response(const ResponseHead& head, std::string_view key,
                                                  const HeaderList& request_headers);

// The status code and its reason phrase, e.g. "403 Forbidden" (the server's phrase when the
// code has no standard one).
std::string status_text(int status, std::string_view server_reason);

struct RedirectTarget {
    std::string url;
    HeaderList headers;
};

// The request that follows a redirect from `current` to `location`: relative locations are
// resolved, http(s) becomes ws(s) and the Host header follows a change of authority; the
// Cookie and Authorization headers are dropped when the host changes; the other headers stay
// as given. A redirect from wss to ws is refused, since it would put the request's cookies on
// the wire in clear. Fails with a description of the bad location.
std::expected<RedirectTarget, std::string> redirect_request(const WsUrl& current,
                                                           const HeaderList& headers,
                                                           std::string_view location);

}  // namespace corvane::net
