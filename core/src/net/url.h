#pragma once
// URI references as written (nothing decoded or re-encoded), their resolution against a base,
// and the ws:// / wss:// form the WebSocket client connects to.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::net {

struct UriReference {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;  // present when the text has "//"
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const UriReference&) const = default;
};

// Splits a URI or relative reference. Fails with a description when the text holds a character
// a URI cannot carry (spaces, controls, non-ASCII, a stray "%") or a malformed authority.
std::expected<UriReference, std::string> parse_uri_reference(std::string_view text);

// The target of `ref` seen from the absolute `base` (dot segments removed).
UriReference resolve_reference(const UriReference& base, const UriReference& ref);

// The reference as text; a path starting "//" without an authority is written "/.//...", so
// that it reads back as a path.
std::string to_string(const UriReference& uri);

struct WsUrl {
    bool secure = false;
    std::string host;       // without IPv6 brackets
    std::uint16_t port = 0;  // 80 or 443 when the URL names none
    std::string authority;  // host and port as written, without user info
    std::string target;     // path and query as written; "/" when the path is empty
    std::string text;       // the URL as given
};

// A URL the client can connect to: scheme ws or wss (any case) and a host name.
std::expected<WsUrl, std::string> parse_ws_url(std::string_view text);

}  // namespace corvane::net
