#include "dxtrade/headers.h"

#include <string>

namespace corvane::dxtrade {

namespace {

constexpr std::string_view kJsonContentType = "application/json; charset=UTF-8";
constexpr std::string_view kNavigationAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
    "image/apng,*/*;q=0.8";
constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9";
constexpr std::string_view kAcceptEncoding = "gzip, deflate, br, zstd";
constexpr std::string_view kSecChUa =
    "\"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\", \"Chromium\";v=\"133\"";

void add(net::HeaderList& headers, std::string_view name, std::string_view value) {
    headers.emplace_back(std::string(name), std::string(value));
}

void add_client_hints(net::HeaderList& headers) {
    add(headers, "Sec-CH-UA", kSecChUa);
    add(headers, "Sec-CH-UA-Mobile", "?0");
    add(headers, "Sec-CH-UA-Platform", "\"Linux\"");
}

void add_same_origin_fetch(net::HeaderList& headers, std::string_view base_url,
                           std::string_view cookie_header) {
    add(headers, "Sec-Fetch-Dest", "empty");
    add(headers, "Sec-Fetch-Mode", "cors");
    add(headers, "Sec-Fetch-Site", "same-origin");
    add(headers, "Origin", base_url);
    add(headers, "Referer", std::string(base_url) + "/");
    add(headers, "Cookie", cookie_header);
}

// The first five headers of every XHR set.
void add_xhr_start(net::HeaderList& headers) {
    add(headers, "Content-Type", kJsonContentType);
    add(headers, "Accept", "*/*");
    add(headers, "Accept-Language", kAcceptLanguage);
    add(headers, "Accept-Encoding", kAcceptEncoding);
    add(headers, "X-Requested-With", "XMLHttpRequest");
}

}  // namespace

net::HeaderList login_page_headers() {
    net::HeaderList h;
    add(h, "Accept", kNavigationAccept);
    add(h, "Accept-Language", kAcceptLanguage);
    add(h, "Accept-Encoding", kAcceptEncoding);
    add_client_hints(h);
    add(h, "Sec-Fetch-Dest", "document");
    add(h, "Sec-Fetch-Mode", "navigate");
    add(h, "Sec-Fetch-Site", "none");
    add(h, "Sec-Fetch-User", "?1");
    add(h, "Upgrade-Insecure-Requests", "1");
    return h;
}

net::HeaderList login_headers(std::string_view base_url, std::string_view cookie_header) {
    net::HeaderList h;
    add_xhr_start(h);
    add_client_hints(h);
    add_same_origin_fetch(h, base_url, cookie_header);
    return h;
}

net::HeaderList account_switch_headers(std::string_view base_url, std::string_view csrf_token,
                                       std::string_view cookie_header) {
    net::HeaderList h;
    add_xhr_start(h);
    add(h, "X-CSRF-Token", csrf_token);
    add_client_hints(h);
    add_same_origin_fetch(h, base_url, cookie_header);
    return h;
}

net::HeaderList authenticated_headers(std::string_view base_url, std::string_view csrf_token,
                                      std::string_view tracking_id,
                                      std::string_view cookie_header) {
    net::HeaderList h;
    add_xhr_start(h);
    add(h, "X-CSRF-Token", csrf_token);
    add(h, "X-Atmosphere-tracking-id", tracking_id);
    add_client_hints(h);
    add_same_origin_fetch(h, base_url, cookie_header);
    return h;
}

}  // namespace corvane::dxtrade
