#include "net/url.h"

#include <charconv>
#include <fmt/format.h>

#include "util/ascii.h"

namespace corvane::net {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool is_sub_delim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}
// Characters allowed in a path, query or fragment besides "%" escapes.
bool is_pchar_or_slash(char c) {
    return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '/' || c == '?';
}

std::string describe_char(std::string_view text, std::size_t pos) {
    return fmt::format("invalid URI character 0x{:02X} at offset {}",
                       static_cast<unsigned char>(text[pos]), pos);
}

// Checks a path, query or fragment: allowed characters and well-formed "%" escapes.
std::optional<std::string> check_component(std::string_view whole, std::size_t from,
                                           std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const char c = whole[i];
        if (c == '%') {
            if (i + 2 >= to) return fmt::format("incomplete percent escape at offset {}", i);
            if (!is_hex(whole[i + 1]) || !is_hex(whole[i + 2]))
                return fmt::format("invalid percent escape at offset {}", i);
            i += 2;
        } else if (!is_pchar_or_slash(c)) {
            return describe_char(whole, i);
        }
    }
    return std::nullopt;
}

struct AuthorityParts {
    std::string host;          // without brackets
    std::string host_written;  // as written, with brackets
    std::optional<std::uint16_t> port;
    std::string port_written;  // digits as written, empty when none
};

std::expected<AuthorityParts, std::string> split_authority(std::string_view authority) {
    AuthorityParts parts;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected("unterminated IPv6 address");
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::unexpected("invalid character after IPv6 address");
            port = rest.substr(1);
        }
        for (char c : host.substr(1, host.size() - 2))
            if (!is_hex(c) && c != ':' && c != '.')
                return std::unexpected("invalid IPv6 address");
        parts.host = std::string(host.substr(1, host.size() - 2));
    } else {
        if (auto colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        for (std::size_t i = 0; i < host.size(); ++i) {
            const char c = host[i];
            if (c == '%') {
                if (i + 2 >= host.size() || !is_hex(host[i + 1]) || !is_hex(host[i + 2]))
                    return std::unexpected("invalid percent escape in host");
                i += 2;
            } else if (!is_unreserved(c) && !is_sub_delim(c)) {
                return std::unexpected("invalid character in host");
            }
        }
        parts.host = std::string(host);
    }
    parts.host_written = std::string(host);
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc{} || end != port.data() + port.size() || value > 65535)
            return std::unexpected("invalid port");
        parts.port = static_cast<std::uint16_t>(value);
        parts.port_written = std::string(port);
    }
    return parts;
}

std::string remove_dot_segments(std::string_view input) {
    std::string out;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const auto next = input.find('/', 1);
            const auto segment = input.substr(0, next);
            out += segment;
            input.remove_prefix(segment.size());
        }
    }
    return out;
}

std::string merge_paths(const UriReference& base, std::string_view ref_path) {
    if (base.authority && base.path.empty()) return "/" + std::string(ref_path);
    const auto slash = base.path.rfind('/');
    if (slash == std::string::npos) return std::string(ref_path);
    return base.path.substr(0, slash + 1) + std::string(ref_path);
}

}  // namespace

std::expected<UriReference, std::string> parse_uri_reference(std::string_view text) {
    if (text.empty()) return std::unexpected("empty URI");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F) return std::unexpected(describe_char(text, i));
    }
    UriReference uri;
    std::size_t pos = 0;

    // A scheme is a letter, then letters, digits, "+", "-" or ".", ended by ":".
    const auto colon = text.find(':');
    const auto first_delim = text.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 && colon < first_delim && is_alpha(text[0])) {
        bool valid = true;
        for (std::size_t i = 1; i < colon; ++i) {
            const char c = text[i];
            if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') valid = false;
        }
        if (!valid) return std::unexpected("invalid URI scheme");
        uri.scheme = std::string(text.substr(0, colon));
        pos = colon + 1;
    }

    if (text.substr(pos).starts_with("//")) {
        pos += 2;
        const auto end = std::min(text.find_first_of("/?#", pos), text.size());
        const std::string_view authority = text.substr(pos, end - pos);
        if (auto parts = split_authority(authority); !parts) return std::unexpected(parts.error());
        uri.authority = std::string(authority);
        pos = end;
    }

    const auto path_end = std::min(text.find_first_of("?#", pos), text.size());
    if (auto bad = check_component(text, pos, path_end)) return std::unexpected(*bad);
    uri.path = std::string(text.substr(pos, path_end - pos));
    pos = path_end;

    if (pos < text.size() && text[pos] == '?') {
        const auto end = std::min(text.find('#', pos), text.size());
        if (auto bad = check_component(text, pos + 1, end)) return std::unexpected(*bad);
        uri.query = std::string(text.substr(pos + 1, end - pos - 1));
        pos = end;
    }
    if (pos < text.size() && text[pos] == '#') {
        if (auto bad = check_component(text, pos + 1, text.size())) return std::unexpected(*bad);
        uri.fragment = std::string(text.substr(pos + 1));
    }
    return uri;
}

UriReference resolve_reference(const UriReference& base, const UriReference& ref) {
    UriReference target;
    if (ref.scheme) {
        target = ref;
        target.path = remove_dot_segments(ref.path);
        return target;
    }
    target.scheme = base.scheme;
    target.fragment = ref.fragment;
    if (ref.authority) {
        target.authority = ref.authority;
        target.path = remove_dot_segments(ref.path);
        target.query = ref.query;
        return target;
    }
    target.authority = base.authority;
    if (ref.path.empty()) {
        target.path = base.path;
        target.query = ref.query ? ref.query : base.query;
    } else {
        target.path = remove_dot_segments(ref.path.front() == '/' ? std::string_view(ref.path)
                                                                   : merge_paths(base, ref.path));
        target.query = ref.query;
    }
    return target;
}

std::string to_string(const UriReference& uri) {
    std::string out;
    if (uri.scheme) out += *uri.scheme + ":";
    if (uri.authority) out += "//" + *uri.authority;
    // Without an authority, a path starting "//" would read back as one ("g:/..//h" resolves
    // to the path "//h", not to the host h): "/." keeps it a path.
    if (!uri.authority && uri.path.starts_with("//")) out += "/.";
    out += uri.path;
    if (uri.query) out += "?" + *uri.query;
    if (uri.fragment) out += "#" + *uri.fragment;
    return out;
}

std::expected<WsUrl, std::string> parse_ws_url(std::string_view text) {
    auto uri = parse_uri_reference(text);
    if (!uri) return std::unexpected(uri.error());
    WsUrl url;
    if (uri->scheme && util::iequals(*uri->scheme, "ws")) {
        url.secure = false;
    } else if (uri->scheme && util::iequals(*uri->scheme, "wss")) {
        url.secure = true;
    } else {
        return std::unexpected("URL scheme not supported");
    }
    if (!uri->authority) return std::unexpected("No host name in the URL");
    auto parts = split_authority(*uri->authority);
    if (!parts) return std::unexpected(parts.error());
    if (parts->host.empty()) return std::unexpected("No host name in the URL");
    url.host = parts->host;
    url.port = parts->port.value_or(url.secure ? 443 : 80);
    url.authority = parts->host_written;
    if (!parts->port_written.empty()) url.authority += ":" + parts->port_written;
    url.target = uri->path.empty() ? "/" : uri->path;
    if (uri->query) url.target += "?" + *uri->query;
    url.text = std::string(text);
    return url;
}

}  // namespace corvane::net
