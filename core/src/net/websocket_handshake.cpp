/*
 * Builds and checks the text of the HTTP exchange that opens a WebSocket, without touching a
 * socket. A request is checked for syntax, then rendered; the answer's head is located, parsed
 * into status and headers, and either verified as an upgrade or turned into the next request by
 * redirect_request(). Rendering inserts names and values unchanged, so it depends on
 * check_request_syntax() having accepted them. Failures come back as plain text, to which the
 * caller adds its own prefix.
 */
#include "net/websocket_handshake.h"

#include <charconv>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "net/base64.h"

namespace corvane::net {
namespace {

// The fixed GUID that RFC 6455 has both sides append to the key.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The characters HTTP allows in a token; separators such as colon, comma and space are not among
// them.
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_tchar(c)) return false;
    return true;
}

// All values of the headers named `name`, joined as one comma-separated list.
std::optional<std::string> joined_header(const HeaderList& headers, std::string_view name) {
    std::optional<std::string> out;
    for (const auto& [n, v] : headers) {
        if (!util::iequals(n, name)) continue;
        if (out) {
            *out += ", " + v;
        } else {
            out = v;
        }
    }
    return out;
}

// Returns an empty view for a status not listed, which sends status_text() on to the server's own
// wording.
std::string_view standard_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 426: return "Upgrade Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return {};
    }
}

}  // namespace

// Returns the first problem found, or nullopt when the request can be rendered.
std::optional<std::string> check_request_syntax(std::string_view url, const HeaderList& headers) {
    if (auto uri = parse_uri_reference(url); !uri) return "invalid URI: " + uri.error();
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto& [name, value] = headers[i];
        // Reports the position, counted from 1, instead of the name, which may hold unprintable
        // bytes.
        if (!is_token(name)) return fmt::format("invalid HTTP header name (header {})", i + 1);
        for (char c : value) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be refused as controls.
            const auto u = static_cast<unsigned char>(c);
            // A CR or LF let through here would end the header line early and let the value add
            // lines of its own to the request.
            if ((u < 0x20 && u != '\t') || u == 0x7F)
                return fmt::format("invalid HTTP header value for \"{}\"", name);
        }
    }
    return std::nullopt;
}

// Adds no headers of its own, so Host, Upgrade and the rest must be in the list. The final empty
// line ends the head.
std::string render_upgrade_request(std::string_view target, const HeaderList& headers) {
    std::string out = fmt::format("GET {} HTTP/1.1\r\n", target);
    for (const auto& [name, value] : headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

// The key is hashed as the Base64 text that was sent, not as its decoded 16 bytes. The 20-byte
// SHA-1 digest encodes to 28 characters.
std::string websocket_accept_for(std::string_view key) {
    std::string input(key);
    input += kGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Compares whole list elements without regard to case: for "keep-alive, Upgrade" the token
// "upgrade" fails on the first element and matches the second once its space is trimmed.
bool header_has_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (util::iequals(util::trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

std::optional<std::size_t> find_head_end(std::string_view data) {
    const auto pos = data.find("\r\n\r\n");
    if (pos == std::string_view::npos) return std::nullopt;
    // Counts the blank line as part of the head: with a status line of 14 characters and no
    // headers, the result is 18.
    return pos + 4;
}

std::expected<ResponseHead, std::string> parse_response_head(std::string_view head) {
    // Leaves the last line its own line end and drops the blank line, which the header loop would
    // otherwise reject for having no colon.
    if (head.ends_with("\r\n\r\n")) head.remove_suffix(2);
    ResponseHead out;

    auto line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);

    // "HTTP/1.x SP 3DIGIT SP reason"; the reason may be empty or, from lax servers, missing.
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ')
        return std::unexpected("invalid HTTP status line");
    const std::string_view code = status_line.substr(9, 3);
    int status = 0;
    const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
    // All three characters must be digits: "20x" stops one short, while "-10" and "099" parse but
    // fall below 100.
    if (ec != std::errc{} || end != code.data() + 3 || status < 100)
        return std::unexpected("invalid HTTP status code");
    // Rejects a fourth digit, as in "HTTP/1.1 2000".
    if (status_line.size() > 12 && status_line[12] != ' ')
        return std::unexpected("invalid HTTP status line");
    out.status = status;
    out.reason = std::string(status_line.size() > 13 ? status_line.substr(13) : std::string_view{});

    while (!head.empty()) {
        line_end = head.find("\r\n");
        const std::string_view line = head.substr(0, line_end);
        head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
        const auto colon = line.find(':');
        // The token check also refuses a space before the colon and continuation lines that begin
        // with white space.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return std::unexpected("invalid HTTP header line");
        const std::string_view value = util::trim(line.substr(colon + 1));
        for (char c : value) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && u != '\t') || u == 0x7F)
                return std::unexpected("invalid character in HTTP header value");
        }
        out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return out;
}

// Returns nullopt when the server proved that it accepted this very upgrade, otherwise the first
// mismatch.
std::optional<std::string> check_upgrade_response(const ResponseHead& head, std::string_view key,
                                                  const HeaderList& request_headers) {
    const auto upgrade = joined_header(head.headers, "Upgrade");
    if (!upgrade || !header_has_token(*upgrade, "websocket"))
        return "Missing or invalid \"Upgrade: websocket\" header in the response";
    const auto connection = joined_header(head.headers, "Connection");
    if (!connection || !header_has_token(*connection, "upgrade"))
        return "Missing or invalid \"Connection: upgrade\" header in the response";
    const auto accept = joined_header(head.headers, "Sec-WebSocket-Accept");
    if (!accept) return "Missing \"Sec-WebSocket-Accept\" header in the response";
    if (util::trim(*accept) != websocket_accept_for(key)) return "Mismatched \"Sec-WebSocket-Accept\" header";
    // An extension that was not offered could change the framing: a compressed message, for
    // instance, sets a reserved bit that decode_frame() refuses.
    for (std::string_view name : {"Sec-WebSocket-Extensions", "Sec-WebSocket-Protocol"}) {
        const auto answer = joined_header(head.headers, name);
        if (answer && !util::trim(*answer).empty() && !find_header(request_headers, name))
            return fmt::format("Server answered \"{}\" that the request did not offer", name);
    }
    return std::nullopt;
}

// The standard wording wins over the server's: 403 with "Nope" gives "403 Forbidden", an unlisted
// 599 with "Busy" gives "599 Busy", and without a reason just "599".
std::string status_text(int status, std::string_view server_reason) {
    std::string_view reason = standard_reason(status);
    if (reason.empty()) reason = server_reason;
    if (reason.empty()) return std::to_string(status);
    return fmt::format("{} {}", status, reason);
}

// Works out the URL and headers for the next hop, leaving the originals unchanged. The location
// may be relative: "../z" seen from the path /x/y leads to /z on the same host and scheme.
std::expected<RedirectTarget, std::string> redirect_request(const WsUrl& current,
                                                           const HeaderList& headers,
                                                           std::string_view location) {
    auto base = parse_uri_reference(current.text);
    if (!base) return std::unexpected("invalid URL: " + base.error());
    auto ref = parse_uri_reference(util::trim(location));
    if (!ref) return std::unexpected("invalid redirect location: " + ref.error());
    UriReference next = resolve_reference(*base, *ref);
    // A fragment has no meaning in a WebSocket URL and is not sent to the server.
    next.fragment.reset();
    // Servers often redirect with http or https URLs, while parse_ws_url() accepts only ws and
    // wss.
    if (next.scheme && util::iequals(*next.scheme, "http")) next.scheme = "ws";
    if (next.scheme && util::iequals(*next.scheme, "https")) next.scheme = "wss";

    RedirectTarget target{to_string(next), headers};
    auto url = parse_ws_url(target.url);
    if (!url) return std::unexpected(url.error());
    // Has to follow the scheme mapping, so that an http location reached from a wss URL is caught
    // as well.
    if (current.secure && !url->secure)
        return std::unexpected("Redirect from a secure to a plain connection refused");
    // Compares host and port, so a change of port alone also rewrites Host. The value is replaced
    // in place, which keeps the header order.
    if (!util::iequals(url->authority, current.authority)) {
        for (auto& [name, value] : target.headers)
            if (util::iequals(name, "Host")) value = url->authority;
    }
    // Credentials belong to the host they were issued for, as a browser scopes cookies: a
    // redirect elsewhere must not hand the session to that host.
    if (!util::iequals(url->host, current.host)) {
        std::erase_if(target.headers, [](const auto& header) {
            return util::iequals(header.first, "Cookie") || util::iequals(header.first, "Authorization");
        });
    }
    return target;
}

}  // namespace corvane::net
