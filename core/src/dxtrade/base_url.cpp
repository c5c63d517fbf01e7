/*
 * Decides from the text of the configured address alone, without a name lookup, whether the login
 * may use it. The address must parse with a scheme and a non-empty host; https then passes, and
 * http passes only with the configuration's consent or a loopback host.
 */
#include "dxtrade/base_url.h"

#include <arpa/inet.h>

#include <string>

#include <fmt/format.h>

#include "net/url.h"
#include "util/ascii.h"
#include "util/safe_text.h"

namespace corvane::dxtrade {

namespace {

// The host of an authority "user@host:port" or "[v6]:port", without brackets.
std::string_view host_of(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? authority.substr(1) : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    if (util::iequals(host, "localhost")) return true;
    // inet_pton needs a terminated string, which a string_view does not guarantee.
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

Status check_base_url(std::string_view base_url, bool allow_insecure_http) {
    const std::string shown = util::terminal_safe(base_url);
    const auto uri = net::parse_uri_reference(base_url);
    if (!uri || !uri->scheme || !uri->authority || host_of(*uri->authority).empty())
        return std::unexpected(Error::config(fmt::format(
            "base_url \"{}\" is not an address with a scheme and a host: write it as https://host", shown)));
    if (util::iequals(*uri->scheme, "https")) return {};
    if (!util::iequals(*uri->scheme, "http"))
        return std::unexpected(Error::config(
            fmt::format("base_url \"{}\" has the scheme {}: only https:// is spoken", shown,
                        util::terminal_safe(*uri->scheme))));
    if (allow_insecure_http || is_loopback_host(host_of(*uri->authority))) return {};
    return std::unexpected(Error::config(fmt::format(
        "refusing base_url \"{}\": the login would send the password unencrypted; use https://, or set "
        "allow_insecure_http = true in [broker] to accept that",
        shown)));
}

}  // namespace corvane::dxtrade
